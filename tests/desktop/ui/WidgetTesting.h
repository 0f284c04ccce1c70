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

// The largest configuration validation accepts, every account with every right on every channel.
inline CentralConfiguration largestConfiguration() {
    CentralConfiguration configuration = CentralConfiguration::empty();
    std::vector<std::string> channels;
    for (std::size_t index = 1; index <= CentralConfiguration::mostChannels; ++index)
        channels.push_back("Canal " + std::to_string(1000 + index).substr(1));
    configuration.groupNames = channels;
    for (std::size_t index = 1; index <= CentralConfiguration::mostAccounts; ++index) {
        Account account = Account::named("usuario-" + std::to_string(1000 + index).substr(1));
        for (const auto& channel : channels) account.groups[channel] = Membership{true, true};
        account.tallyInput = int(index % 40) + 1;
        configuration.accounts.push_back(std::move(account));
    }
    return configuration;
}

// Lets queued redraws run.
inline void settle() {
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
}

// How many widgets a page of type View builds to show a configuration at a size.
template <typename View>
std::size_t widgetsToShow(VeltranoModel& model, const CentralConfiguration& configuration, QSize size) {
    model.setConfiguration(configuration);
    View page(model);
    page.resize(size);
    page.show();
    settle();
    return std::size_t(page.template findChildren<QWidget*>().size());
}

}  // namespace veltrano::testing
