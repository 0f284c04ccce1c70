// Test support: the real window worked with the display's own pointer (XTest): clicks on widgets,
// visible children found by name, and the configuration editor opened from the users page.
#pragma once

#include <QPoint>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

#include <stdexcept>
#include <string>

#include "admin/ConfigurationEditor.h"
#include "ui/ContentView.h"

#include "Patience.h"
#include "RealWindowTest.h"
#include "VirtualPointer.h"

namespace veltrano::testing {

class PointerWindowTest : public RealWindowTest {
protected:
    VirtualPointer pointer;

    void click(QWidget& widget) {
        ASSERT_TRUE(widget.isVisible()) << widget.objectName().toStdString();
        clickAt(widget.mapToGlobal(widget.rect().center()));
    }
    // The editor sheet, opened from the users page.
    void openEditor(ConfigurationEditor*& editor) {
        click(child<QPushButton>(*view, "editUsers"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->editorSheet() != nullptr; }, patienceMs));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->editorSheet()));
        editor = view->editorSheet()->findChild<ConfigurationEditor*>();
        ASSERT_NE(editor, nullptr);
    }
    // The pauses give the application's event loop the press and the release as separate turns.
    void clickAt(QPoint place) {
        pointer.moveTo(place.x(), place.y());
        QTest::qWait(60);
        pointer.button(true);
        QTest::qWait(40);
        pointer.button(false);
        QTest::qWait(150);
    }

    // The last visible child of that name, once one shows.
    template <typename T>
    T& child(QWidget& parent, const QString& name) {
        T* found = nullptr;
        [[maybe_unused]] const bool shown = QTest::qWaitFor([&] {
            found = nullptr;
            for (T* candidate : parent.findChildren<T*>(name))
                if (candidate->isVisible()) found = candidate;
            return found != nullptr;
        }, patienceMs);
        if (!found) throw std::runtime_error("no widget " + name.toStdString());
        return *found;
    }
};

}  // namespace veltrano::testing
