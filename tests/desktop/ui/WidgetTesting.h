#pragma once

// Test support for the operator window's views: a model over a settings file of the test's own,
// and a way to let the views redraw.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/VeltranoModel.h"
#include "style/SoftStyle.h"

namespace veltrano::testing {

class ViewTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString settingsFile = folder.filePath("settings.conf");
    Diagnostics diagnostics{folder.filePath("diagnostic.log").toStdString()};

    std::unique_ptr<VeltranoModel> model(AppRole role = AppRole::client) {
        return std::make_unique<VeltranoModel>(role, std::make_unique<Settings>(settingsFile), diagnostics,
                                               "invitation.view-test");
    }
};

// Lets queued redraws run.
inline void settle() {
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
}

}  // namespace veltrano::testing
