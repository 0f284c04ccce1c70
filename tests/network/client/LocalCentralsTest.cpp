// Needs the loopback-only avahi-daemon that scripts/test.sh starts (scripts/services.sh); without it
// these tests fail on purpose rather than pass without having looked at anything.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "client/DnsService.h"
#include "Patience.h"
#include "network/EventLoopWait.h"
#include "network/HeldPorts.h"
#include "client/LocalCentrals.h"
#include "client/LoginAnnouncement.h"
#include "protocol/VeltranoError.h"

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

// Avahi probes for about a second before a name is registered; on a loaded machine, longer. Only a
// run that fails waits this long.
constexpr auto registrationLimit = veltrano::testing::patience;
const std::string localSalt = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Names carry a tag of this run, so services of parallel runs never count.
std::string tagged(const std::string& name, const std::string& tag) { return name + " " + tag; }
std::string freshTag() { return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toStdString(); }

std::string describe(const std::vector<LocalCentrals::Entry>& entries) {
    std::string text;
    for (const auto& entry : entries) text += "[" + entry.name + " " + std::to_string(entry.port) + "] ";
    return text;
}

std::vector<LocalCentrals::Entry> entriesTagged(const LocalCentrals& centrals, const std::string& tag) {
    std::vector<LocalCentrals::Entry> found;
    for (const auto& entry : centrals.entries()) {
        if (entry.name.ends_with(" " + tag)) found.push_back(entry);
    }
    return found;
}

// A bare advertisement of the login service type, for ports a real announcement never uses.
class RawAdvertisement {
public:
    RawAdvertisement(const std::string& name, std::uint16_t port) {
        prepareDnsService();
        DNSServiceRef ref = nullptr;
        const auto error = DNSServiceRegister(
            &ref, 0, 0, name.c_str(), "_tolv-login._tcp", nullptr, nullptr, htons(port), 0, nullptr,
            [](DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*, const char*, const char*,
               void* context) { *static_cast<DNSServiceErrorType*>(context) = error; },
            result_.get());
        if (error != kDNSServiceErr_NoError) {
            *result_ = error;
            return;
        }
        operation_.reset(new DnsServiceOperation(ref, nullptr));
    }
    bool registered() const { return *result_ == kDNSServiceErr_NoError; }
    DNSServiceErrorType error() const { return *result_; }

private:
    std::unique_ptr<DNSServiceErrorType> result_ = std::make_unique<DNSServiceErrorType>(1);
    std::unique_ptr<DnsServiceOperation> operation_;
};

void expectAvahi(const RawAdvertisement& advertisement) {
    ASSERT_TRUE(veltrano::testing::runUntil([&] { return advertisement.error() != 1; }, registrationLimit))
        << "no answer from DNS-SD";
    ASSERT_TRUE(advertisement.registered())
        << "DNS-SD error " << advertisement.error()
        << ": these tests need the loopback-only avahi-daemon that scripts/test.sh starts";
}

TEST(LocalCentralsTest, FindsAnAnnouncedCentralAndDropsItWhenCancelled) {
    const auto tag = freshTag();
    std::mutex mutex;
    std::vector<std::string> lines;
    // The service must be told its port: one another test takes first is replaced by a fresh one.
    PasswordLogin::Info info;
    std::unique_ptr<LoginAnnouncement> started;
    const auto servicePort = veltrano::testing::bindFreshPort([&](std::uint16_t candidate) {
        info = PasswordLogin::Info{tagged("Central Ébano", tag), localSalt, static_cast<std::uint16_t>(candidate - 2)};
        started = std::make_unique<LoginAnnouncement>(info, [&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
        try {
            started->start();
            return true;
        } catch (const NetworkFailure&) {
            return false;
        }
    });
    ASSERT_NE(servicePort, 0);
    LoginAnnouncement& announcement = *started;

    std::vector<std::string> browseLines;
    LocalCentrals centrals([&](const std::string& line) { browseLines.push_back(line); });
    int changes = 0;
    QObject::connect(&centrals, &LocalCentrals::entriesChanged, [&] { ++changes; });
    centrals.start();
    ASSERT_TRUE(veltrano::testing::runUntil([&] { return !entriesTagged(centrals, tag).empty(); }, registrationLimit))
        << "not found; announcement log: " << (lines.empty() ? "" : lines.front())
        << "; browse log: " << (browseLines.empty() ? "" : browseLines.front());
    const auto found = entriesTagged(centrals, tag);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, info.name);
    EXPECT_EQ(found[0].id, "local." + info.name);
    EXPECT_EQ(found[0].port, info.port);
    EXPECT_FALSE(found[0].host.empty());
    EXPECT_GT(changes, 1);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(lines.empty());
    }
    EXPECT_TRUE(browseLines.empty());

    cancelListener(announcement);
    EXPECT_TRUE(veltrano::testing::runUntil([&] { return entriesTagged(centrals, tag).empty(); }, registrationLimit));
}

TEST(LocalCentralsTest, ListsUsablePortsSortedByScalarValue) {
    const auto tag = freshTag();
    const std::string decomposedAgua = "A\u0301gua";  // composes to "Água", U+00C1
    struct Advertised {
        std::string name;
        std::uint16_t port;
    };
    const Advertised advertised[] = {
        {"alfa", 49642}, {"Zulu", 3}, {"Ábaco", 5000}, {decomposedAgua, 7000}, {"Baixa", 2}, {"Um", 1}, {"Nada", 0},
    };
    std::vector<std::unique_ptr<RawAdvertisement>> advertisements;
    for (const auto& a : advertised) {
        advertisements.push_back(std::make_unique<RawAdvertisement>(tagged(a.name, tag), a.port));
    }
    expectAvahi(*advertisements.front());

    // Capitals before small letters (service names differ in more than case: DNS folds it), and the
    // decomposed "Água" after "Ábaco", as composed.
    std::vector<std::pair<std::string, std::uint16_t>> expected = {
        {tagged("Zulu", tag), 1}, {tagged("alfa", tag), 49640}, {tagged("Ábaco", tag), 4998},
        {tagged(decomposedAgua, tag), 6998}};
    LocalCentrals centrals;
    const auto listed = [&] {
        std::vector<std::pair<std::string, std::uint16_t>> found;
        for (const auto& entry : entriesTagged(centrals, tag)) found.emplace_back(entry.name, entry.port);
        return found;
    };
    const auto usableListed = [&] {
        const auto found = listed();
        return std::all_of(expected.begin(), expected.end(), [&](const auto& usable) {
            return std::find(found.begin(), found.end(), usable) != found.end();
        });
    };

    centrals.start();
    ASSERT_TRUE(veltrano::testing::runUntil(usableListed, registrationLimit)) << describe(centrals.entries());
    // Time for the unusable ones to resolve too: any of them listed by then fails the comparison.
    veltrano::testing::runUntil([] { return false; }, 1500ms);
    EXPECT_EQ(listed(), expected);

    // Stopping keeps the list even when a central then goes away; starting again begins empty.
    centrals.stop();
    advertisements.front().reset();
    veltrano::testing::runUntil([] { return false; }, 1500ms);
    EXPECT_EQ(entriesTagged(centrals, tag).size(), 4u);

    int changes = 0;
    QObject::connect(&centrals, &LocalCentrals::entriesChanged, [&] { ++changes; });
    centrals.start();
    EXPECT_TRUE(centrals.entries().empty());
    EXPECT_EQ(changes, 1);
    // "alfa" is gone; the others come back in the same order.
    expected.erase(expected.begin() + 1);
    ASSERT_TRUE(veltrano::testing::runUntil([&] { return listed() == expected; }, registrationLimit))
        << describe(centrals.entries());
    veltrano::testing::runUntil([] { return false; }, 1000ms);  // time for "alfa" to come back, were it there
    EXPECT_EQ(listed(), expected);
}

}  // namespace
