// Test support: the real window on the test's own display, its model's settings and diagnostic log
// in a temporary folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <QRect>
#include <QScrollArea>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/AppRole.h"
#include "app/Diagnostics.h"
#include "app/MainWindow.h"
#include "app/Settings.h"
#include "app/VeltranoModel.h"
#include "ui/ContentView.h"

namespace veltrano::testing {

class RealWindowTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    Diagnostics diagnostics{folder.filePath("diagnostic.log").toStdString()};
    std::unique_ptr<VeltranoModel> model;
    std::unique_ptr<MainWindow> window;
    ContentView* view = nullptr;

    // `invitationItem`: a keychain item of the test's own, so that no two tests share a saved access.
    void makeModel(AppRole role, const char* invitationItem) {
        model = std::make_unique<VeltranoModel>(role, std::make_unique<Settings>(folder.filePath("settings.conf")),
                                                diagnostics, invitationItem);
    }

    // The model's window showing `tab`, at `size` (without one, the smallest the window allows), once
    // the display has shown it.
    void showWindow(int tab, QSize size = {}) {
        window = std::make_unique<MainWindow>(title(model->role()));
        view = new ContentView(*model, tab);
        window->setCentralWidget(view);
        window->resize(size.isEmpty() ? window->minimumSize() : size);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The part of the page the operator sees: the scroll area's viewport, inside the window.
    QRect visiblePage() const {
        auto* scroll = view->findChild<QScrollArea*>("pageScroll");
        const QRect viewport(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
        return viewport.intersected(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
    }
    static QRect onScreen(const QWidget& widget) { return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()); }

    // The window goes before the model it shows.
    void TearDown() override {
        window.reset();
        model.reset();
    }
};

}  // namespace veltrano::testing
