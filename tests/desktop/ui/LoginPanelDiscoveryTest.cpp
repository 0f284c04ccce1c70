// The sign-in panel with discovery on the real mDNS daemon of the tests (the loopback-only
// avahi-daemon of scripts/services.sh): another central announced on the network while the operator
// signs in to the address they typed. Without the daemon this fails on purpose.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <future>
#include <memory>

#include "client/DnsService.h"
#include "network/EventLoopWait.h"
#include "ui/LoginPanel.h"

using namespace std::chrono_literals;

namespace {

constexpr auto mdnsLimit = 20s;  // Avahi probes a name for about a second before it answers

// A central's login service as it is announced: its connection port is the service port − 2.
class Announcement {
public:
    Announcement(const std::string& name, std::uint16_t centralPort) {
        veltrano::prepareDnsService();
        DNSServiceRef ref = nullptr;
        const auto error = DNSServiceRegister(
            &ref, 0, 0, name.c_str(), "_tolv-login._tcp", nullptr, nullptr, htons(static_cast<std::uint16_t>(centralPort + 2)),
            0, nullptr,
            [](DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*, const char*, const char*,
               void* context) { *static_cast<DNSServiceErrorType*>(context) = error; },
            result_.get());
        if (error != kDNSServiceErr_NoError) {
            *result_ = error;
            return;
        }
        operation_ = std::make_unique<veltrano::DnsServiceOperation>(ref, nullptr);
    }
    bool answered() const { return *result_ != pending; }
    DNSServiceErrorType error() const { return *result_; }

private:
    static constexpr DNSServiceErrorType pending = 1;
    std::unique_ptr<DNSServiceErrorType> result_ = std::make_unique<DNSServiceErrorType>(pending);
    std::unique_ptr<veltrano::DnsServiceOperation> operation_;
};

TEST(LoginPanelDiscoveryTest, AnotherCentralOnTheNetworkLeavesTheTypedAddress) {
    using veltrano::LoginPanel;
    const std::string name = "Outra central " + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toStdString();
    Announcement another(name, 49640);
    ASSERT_TRUE(veltrano::testing::runUntil([&] { return another.answered(); }, mdnsLimit)) << "no answer from DNS-SD";
    ASSERT_EQ(another.error(), kDNSServiceErr_NoError) << "these tests need the avahi-daemon of scripts/services.sh";

    // The operator signed in before to a central they typed, on this computer.
    QTemporaryDir folder;
    QSettings store(folder.filePath("settings.conf"), QSettings::IniFormat);
    store.setValue(LoginPanel::localHostKey, "127.0.0.1");
    store.setValue(LoginPanel::localPortKey, "49650");
    store.setValue(LoginPanel::userKey, "ana");

    std::vector<std::pair<std::string, std::uint16_t>> asked;
    std::vector<std::promise<veltrano::Invitation>> answers;  // never answered: the sign-ins are cancelled
    LoginPanel panel(store, {});
    panel.makeInvitation = [&](std::string, std::string, std::string host, std::uint16_t port, bool) {
        asked.emplace_back(host, port);
        return answers.emplace_back().get_future();
    };
    panel.show();
    const auto announced = [&] {
        for (const auto& entry : panel.discovery().entries()) {
            if (entry.name == name) return entry;
        }
        return veltrano::LocalCentrals::Entry{};
    };
    ASSERT_TRUE(veltrano::testing::runUntil([&] { return !announced().id.empty(); }, mdnsLimit))
        << "the announced central was not found";
    // The list as it is published while that central is the only one on the network, whatever
    // other runs announce meanwhile.
    panel.entriesPublished({announced()});

    auto* picker = panel.findChild<QComboBox*>("centralPicker");
    EXPECT_FALSE(picker->isHidden());
    EXPECT_EQ(picker->currentText().toStdString(), "Escolha a central");
    EXPECT_EQ(picker->findText(QString::fromStdString(name)), 1);
    EXPECT_EQ(panel.findChild<QLineEdit*>("localHost")->text().toStdString(), "127.0.0.1");
    EXPECT_EQ(panel.findChild<QLineEdit*>("localPort")->text().toStdString(), "49650");
    store.sync();
    EXPECT_EQ(store.value(LoginPanel::localHostKey).toString().toStdString(), "127.0.0.1");
    EXPECT_EQ(store.value(LoginPanel::localPortKey).toString().toStdString(), "49650");

    QTest::keyClicks(panel.findChild<QLineEdit*>("loginPassword"), "senha secreta");
    panel.findChild<QPushButton*>("loginEnter")->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::pair<std::string, std::uint16_t>{"127.0.0.1", 49650}));
    panel.cancel();

    // Chosen from the list, the announced central is what "Entrar" uses.
    panel.choose(announced().id);
    panel.findChild<QPushButton*>("loginEnter")->click();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], (std::pair<std::string, std::uint16_t>{announced().host, 49640}));
    panel.cancel();
}

}  // namespace
