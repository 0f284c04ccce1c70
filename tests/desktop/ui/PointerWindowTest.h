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

#include "DeliveredInput.h"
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
    // The release goes once the press has reached the application, so each has a turn of its event
    // loop of its own; and the click is over once the release has been handled there, so what the
    // test looks at next already saw it, however late a busy display delivers.
    void clickAt(QPoint place) {
        DeliveredInput delivered;
        pointer.moveTo(place.x(), place.y());
        pointer.button(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.presses > 0; }, patienceMs))
            << "the press at " << place.x() << "," << place.y() << " never reached the application";
        pointer.button(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.releases > 0; }, patienceMs))
            << "the release at " << place.x() << "," << place.y() << " never reached the application";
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
