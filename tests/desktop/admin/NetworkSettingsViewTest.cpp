/*
 * Checks how addresses are named and filtered, then how the network page shows them next to the
 * relay access and the connection test. Filtering is tested mainly on made-up interface entries,
 * and the page takes a fixed address list, so its rows do not depend on the machine's network. The
 * page tests change the model and flush the watch before they read widgets, or act on widgets and
 * read the model directly. The role picks the sections: a server has no connection test and a
 * client no internet section.
 */
#include "desktop/ui/WidgetTesting.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "admin/NetworkAddress.h"
#include "admin/NetworkSettingsView.h"
#include "app/ModelWatch.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// Bits of an entry's flags, combined with |: a loopback interface that is up carries 1 | 8 = 9.
constexpr unsigned up = 1;
constexpr unsigned loopback = 8;

// Gives an entry that is usable by default, so a test can spoil one property at a time and know
// why the entry was dropped.
NetworkAddress::Entry ipv4(std::string interface, std::string host, unsigned flags = up) {
    return {std::move(interface), flags, true, true, std::move(host)};
}

TEST(NetworkAddressTest, KindPerInterface) {
    const std::pair<const char*, const char*> cases[] = {
        {"eth0", "Rede deste computador"},    {"enp3s0", "Rede deste computador"}, {"wlp2s0", "Rede deste computador"},
        {"tun0", "VPN / rede virtual"},       {"wg0", "VPN / rede virtual"},        {"ppp0", "VPN / rede virtual"},
        {"tap1", "VPN / rede virtual"},       {"tailscale0", "VPN / rede virtual"}, {"ipsec0", "VPN / rede virtual"},
        {"docker0", "Rede deste computador"}, {"br-lan", "Rede deste computador"},
    };
    // Names that match none of the VPN kinds fall back to the computer's own network, as docker0
    // and br-lan do.
    for (const auto& [interface, kind] : cases) EXPECT_EQ(NetworkAddress::kind(interface), kind) << interface;
}

TEST(NetworkAddressTest, PicksUsableIPv4AddressesSortedByTheirText) {
    NetworkAddress::Entry ipv6 = ipv4("eth0", "fe80::1");
    ipv6.ipv4 = false;
    NetworkAddress::Entry unconverted = ipv4("eth1", "");
    unconverted.converted = false;
    // Of these nine entries four are picked; the loopback, self-assigned, down, IPv6 and
    // unconverted ones drop out.
    const std::vector<NetworkAddress::Entry> entries = {
        ipv4("tun4", "192.168.1.20"),
        ipv4("lo", "127.0.0.1", up | loopback),
        ipv4("eth0", "10.0.0.9"),
        ipv4("eth0", "169.254.3.4"),  // self-assigned: left out, the interface's other addresses stay
        ipv4("eth0", "10.0.0.10"),
        ipv4("eth2", "10.1.1.1", 0),  // down
        ipv6,
        unconverted,
        ipv4("eth0", "10.0.0.9"),  // listed twice by the system: both kept, in its order
    };
    const auto picked = NetworkAddress::pick(entries);
    std::vector<std::string> ids;
    for (const auto& address : picked) ids.push_back(address.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"eth0:10.0.0.10", "eth0:10.0.0.9", "eth0:10.0.0.9", "tun4:192.168.1.20"}));
    EXPECT_TRUE(NetworkAddress::pick({ipv4("lo", "127.0.0.1", up | loopback)}).empty());
    // The machine's own list reads without failing, and never holds loopback.
    for (const auto& address : NetworkAddress::current()) EXPECT_NE(address.host, "127.0.0.1");
}

class NetworkSettingsViewTest : public ViewTest {
protected:
    const std::vector<NetworkAddress> sample = {{"eth0", "192.168.1.20"}, {"wg0", "10.8.0.2"}};
};

TEST_F(NetworkSettingsViewTest, SectionsFollowTheRole) {
    for (const auto role : {AppRole::server, AppRole::client, AppRole::combined}) {
        // The model and the page are built anew for each role; a section the role does not have is
        // a null pointer, so check it before use.
        auto owner = model(role);
        NetworkSettingsView page(*owner, sample);
        EXPECT_EQ(page.internetSection() != nullptr, role != AppRole::client);
        EXPECT_EQ(page.testSection() != nullptr, role != AppRole::server);
    }
}

TEST_F(NetworkSettingsViewTest, TheRelaySwitchFollowsTheCentralAndTheStart) {
    struct Case {
        bool centralRunning;
        bool busy;
        bool running;
        // True with a running central and no change in progress. The box is on when the relay is
        // neither busy nor running, so a running relay can be switched off while its box stays
        // locked.
        bool switchEnabled;
        bool boxEnabled;
        const char* title;
    };
    const Case cases[] = {
        {false, false, false, false, true, "Ativar acesso pela internet"},
        {true, false, false, true, true, "Ativar acesso pela internet"},
        {true, true, false, false, false, "Ativar acesso pela internet"},
        {true, false, true, true, false, "Desativar acesso pela internet"},
        {false, false, true, false, false, "Desativar acesso pela internet"},
    };
    auto owner = model(AppRole::server);
    NetworkSettingsView page(*owner, sample);
    for (const auto& c : cases) {
        owner->setCentralRunning(c.centralRunning);
        owner->setInternetBusy(c.busy);
        owner->setInternetRunning(c.running);
        page.watch().flush();
        EXPECT_EQ(page.internetSwitch().isEnabled(), c.switchEnabled) << c.centralRunning << c.busy << c.running;
        EXPECT_EQ(page.administratorBox().isEnabled(), c.boxEnabled) << c.centralRunning << c.busy << c.running;
        EXPECT_EQ(page.internetSwitch().text().toStdString(), c.title);
        EXPECT_EQ(page.internetProgress().isHidden(), !c.busy);
        EXPECT_EQ(page.startCentralFirst().isHidden(), c.centralRunning);
    }
}

TEST_F(NetworkSettingsViewTest, TheKeyIsCreatedCopiedAndCopyWaitsForAKey) {
    auto owner = model(AppRole::server);
    NetworkSettingsView page(*owner, sample);
    EXPECT_FALSE(page.copyKeyButton().isEnabled());
    EXPECT_EQ(page.internetStatus().text().toStdString(), "Configure a ponte uma vez para disponibilizar sua central pela internet.");
    page.createKeyButton().click();
    page.watch().flush();
    EXPECT_EQ(owner->relayHostToken().size(), 72u);
    EXPECT_EQ(page.relayKeyField().text().toStdString(), owner->relayHostToken());
    EXPECT_TRUE(page.copyKeyButton().isEnabled());
    page.copyKeyButton().click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), owner->relayHostToken());
    EXPECT_EQ(page.internetStatus().text().toStdString(), VeltranoModel::relayKeyCreatedText);

    // Typing writes the model at once; an emptied key disables the copy again.
    page.relayKeyField().clear();
    QTest::keyClicks(&page.relayAddressField(), "https://ponte.example");
    // clear() does not emit textEdited(), which Qt sends for a user's edits, so the emptied key is
    // reported by hand.
    Q_EMIT page.relayKeyField().textEdited(QString());
    page.watch().flush();
    EXPECT_EQ(owner->relayAddress(), "https://ponte.example");
    EXPECT_FALSE(page.copyKeyButton().isEnabled());

    // A key that goes while the box is off keeps its copy off when the box comes back.
    owner->setRelayHostToken("k");
    // While the box is off its buttons read as disabled whatever their own state, so the key is
    // emptied in that time and the copy button is checked after the box is on again.
    owner->setInternetBusy(true);
    page.watch().flush();
    owner->setRelayHostToken("");
    page.watch().flush();
    owner->setInternetBusy(false);
    page.watch().flush();
    EXPECT_TRUE(page.administratorBox().isEnabled());
    EXPECT_FALSE(page.copyKeyButton().isEnabled());
}

TEST_F(NetworkSettingsViewTest, AddressRowsNameTheirKindAndGoIntoTheInvitation) {
    auto owner = model(AppRole::combined);
    NetworkSettingsView page(*owner, sample);
    const auto rows = page.addressRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(page.noAddresses().isHidden());
    EXPECT_EQ(rows[0]->findChild<QLabel*>("addressKind")->text().toStdString(), "Rede deste computador · eth0");
    EXPECT_EQ(rows[1]->findChild<QLabel*>("addressKind")->text().toStdString(), "VPN / rede virtual · wg0");
    rows[1]->findChild<QPushButton*>("useInInvitation")->click();
    EXPECT_EQ(owner->invitationHost(), "10.8.0.2");
    rows[0]->findChild<QPushButton*>("copyAddress")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "192.168.1.20");

    // The old row pointers must not be used after this; settle() lets pending events run before
    // the list is read again.
    page.setAddresses({});
    settle();
    EXPECT_TRUE(page.addressRows().empty());
    EXPECT_FALSE(page.noAddresses().isHidden());
    EXPECT_EQ(page.noAddresses().text().toStdString(), "Nenhum endereço IPv4 de rede detectado.");
}

TEST_F(NetworkSettingsViewTest, TheTestNeedsAnInvitationAndKeepsARelayInvitationsAddress) {
    auto owner = model(AppRole::client);
    NetworkSettingsView page(*owner, sample);
    EXPECT_EQ(page.invitationKind().text().toStdString(), "Convite de rede local");
    EXPECT_FALSE(page.testButton().isEnabled());
    EXPECT_EQ(page.networkStatus().text().toStdString(), "Importe um convite para testar o acesso à central.");

    owner->setInvitation(Invitation("10.0.0.5", 49640, "ana", "", std::nullopt));
    page.watch().flush();
    EXPECT_TRUE(page.testButton().isEnabled());
    EXPECT_TRUE(page.hostField().isEnabled());
    // The typed 1 goes after the loaded 49640 and gives 496401. That is beyond the port limit of
    // 65535, and the model still holds it, as text.
    QTest::keyClicks(&page.portField(), "1");
    EXPECT_EQ(owner->connectionPort(), "496401");

    // The presence of a RelayInvitation, even a default one, makes this a relay invitation, whose
    // host and port are locked. The checking state turns the button off and changes its text.
    owner->setInvitation(Invitation("10.0.0.5", 49640, "ana", "", RelayInvitation{}));
    owner->setCheckingConnection(true);
    page.watch().flush();
    EXPECT_EQ(page.invitationKind().text().toStdString(), "Convite pela internet carregado");
    EXPECT_FALSE(page.hostField().isEnabled());
    EXPECT_FALSE(page.portField().isEnabled());
    EXPECT_FALSE(page.testButton().isEnabled());
    EXPECT_EQ(page.testButton().text().toStdString(), "Verificando…");

    owner->setCheckingConnection(false);
    owner->setConnected(true);
    page.watch().flush();
    // Once connected, the row is off as a whole, although the check has ended.
    EXPECT_FALSE(page.testRow().isEnabled());
}

}  // namespace
