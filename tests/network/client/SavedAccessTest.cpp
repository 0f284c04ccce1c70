#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>

#include <optional>

#include "client/SavedAccess.h"
#include "network/WithoutKeychain.h"

using namespace veltrano;

namespace {

struct Sample {
    std::string host;
    int port = 0;
    bool operator==(const Sample&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Sample, host, port)

// Each test uses names of its own, so runs never see each other's items.
std::string freshName(const char* prefix) {
    return std::string(prefix) + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

TEST(SavedAccessTest, WriteReadOverwriteAndMissing) {
    const auto name = freshName("convite");
    EXPECT_FALSE(SavedAccess::read(name).has_value());

    SavedAccess::saveValue(Sample{"central.local", 49640}, name);
    EXPECT_EQ(SavedAccess::readValue<Sample>(name), (Sample{"central.local", 49640}));

    SavedAccess::saveValue(Sample{"10.0.0.2", 50000}, name);
    EXPECT_EQ(SavedAccess::readValue<Sample>(name), (Sample{"10.0.0.2", 50000}));

    SavedAccess::remove(name);
    EXPECT_FALSE(SavedAccess::read(name).has_value());
    SavedAccess::remove(name);  // already gone: nothing to report
}

TEST(SavedAccessTest, NamesAreIndependent) {
    const auto a = freshName("a"), b = freshName("b");
    SavedAccess::saveValue(Sample{"a", 1}, a);
    SavedAccess::saveValue(Sample{"b", 2}, b);
    EXPECT_EQ(SavedAccess::readValue<Sample>(a), (Sample{"a", 1}));
    EXPECT_EQ(SavedAccess::readValue<Sample>(b), (Sample{"b", 2}));
}

TEST(SavedAccessTest, DataOfAnotherShapeReadsAsNothing) {
    const auto name = freshName("outro");
    SavedAccess::save(nlohmann::json{{"host", 7}}, name);
    EXPECT_FALSE(SavedAccess::readValue<Sample>(name).has_value());
    EXPECT_TRUE(SavedAccess::read(name).has_value());
}

// Runs in a child process whose session bus does not exist (see below).
TEST(SavedAccessTest, DISABLED_WithoutKeychainChild) {
    const auto name = freshName("sem-chaveiro");
    try {
        SavedAccess::saveValue(Sample{"x", 1}, name);
        FAIL() << "save succeeded without a keychain";
    } catch (const SavedAccessError& e) {
        // The keychain's own words are English and technical: the operator reads only why, in Portuguese.
        EXPECT_EQ(std::string(e.what()), std::string("Não foi possível guardar no chaveiro do sistema: ") + e.reason + ".");
        EXPECT_EQ(e.reason, "chaveiro do sistema indisponível (sessão sem Secret Service?)") << e.what();
        EXPECT_FALSE(e.detail.empty());
    }
    EXPECT_FALSE(SavedAccess::read(name).has_value());
}

// The session bus connection is made once per process, so the no-keychain path needs a process of
// its own whose bus address leads nowhere.
TEST(SavedAccessTest, WithoutKeychainSaveFailsAndReadGivesNothing) {
    veltrano::testing::runWithoutKeychain("SavedAccessTest.DISABLED_WithoutKeychainChild");
}

// What the operator reads when the keychain never answered names the time waited, never less than it
// was: whole seconds rounded up below a minute, whole minutes rounded up from then on.
TEST(SavedAccessTest, AnUnansweredCallNamesTheTimeWaited) {
    using namespace std::chrono_literals;
    const struct {
        std::chrono::milliseconds limit;
        const char* span;
    } cases[] = {{1000ms, "1 s"}, {1500ms, "2 s"}, {59s, "59 s"}, {60s, "1 min"}, {90s, "2 min"}, {120s, "2 min"}};
    for (const auto& c : cases) {
        EXPECT_EQ(SavedAccess::unansweredReason(c.limit),
                  "o chaveiro não respondeu em " + std::string(c.span) + " (o pedido de desbloqueio ficou sem resposta)")
            << c.limit.count() << " ms";
    }
}

// Runs in a child process that has no application object, so no event loop can run a keychain job.
TEST(SavedAccessTest, DISABLED_WithoutApplicationChild) {
    EXPECT_THROW(SavedAccess::saveValue(Sample{"x", 1}, freshName("sem-aplicativo")), SavedAccessError);
    EXPECT_THROW(SavedAccess::remove(freshName("sem-aplicativo")), SavedAccessError);
    EXPECT_FALSE(SavedAccess::read(freshName("sem-aplicativo")).has_value());
}

// A job that never ran must not pass for a saved value.
TEST(SavedAccessTest, WithoutAnEventLoopNothingPassesForSaved) {
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELTRANO_TEST_NO_APPLICATION", "1");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=SavedAccessTest.DISABLED_WithoutApplicationChild"});
    ASSERT_TRUE(child.waitForFinished(veltrano::testing::patienceMs));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

}  // namespace
