/*
 * Checks switching the login item on and off, and the desktop entry that stands behind it on
 * Linux. LaunchAtLogin is driven through toggle(), once over the real AutostartAppService, which
 * writes into the test's private configuration directory, and once over a fake that fails on
 * demand and records the order of calls. Outcomes are read from the service's state, the exception
 * thrown and the settings log. The last tests use AutostartAppService alone, for its quoting, its
 * refusal of bad input and its status.
 */
#include "Tests/Support/ReadOnlyDirectory.h"

#include "Settings/LaunchAtLogin.h"
#include "SettingsTestSupport.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Error.h"

#include <gtest/gtest.h>

namespace {

using namespace vtr;
using platform::servicemanagement::AppService;
using platform::servicemanagement::AutostartAppService;
using settingstests::settingsRecords;
using Strings = std::vector<std::string>;

// Runs the toggle as a task on the object's own queue and waits for it. An exception from the task
// comes out of blockingValue(), which lets tests expect it here. The wait also keeps the captured
// reference valid for as long as the task runs.
void toggle(LaunchAtLogin& launchAtLogin, bool enabled) {
    auto body = [&launchAtLogin, enabled] { return launchAtLogin.toggleStatus(enabled); };
    platform::Task<void>::spawn(launchAtLogin.queue(), std::move(body)).blockingValue();
}

/// A login-item service that records its calls and fails where told.
struct FakeAppService final : AppService {
    Status current = Status::notRegistered;
    bool failRegister = false;
    bool failUnregister = false;
    Strings calls;

    Status status() const override { return current; }
    void registerService() override {
        // Recorded before the failure is raised, so a failed attempt still shows in the calls. The
        // status changes only on success.
        calls.push_back("register");
        if (failRegister)
            throw platform::PosixError(EIO, "register");
        current = Status::enabled;
    }
    void unregisterService() override {
        calls.push_back("unregister");
        if (failUnregister)
            throw platform::PosixError(EIO, "unregister");
        current = Status::notRegistered;
    }
};

class LaunchAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        settingstests::environment();
        settingstests::environment().recorder->clear();
    }
};

TEST_F(LaunchAtLoginTest, TogglesCreateAndRemoveTheAutostartEntry) {
    // /proc/self/exe names the running test program, so the executable exists and the service can
    // report enabled instead of notFound.
    auto service = std::make_shared<AutostartAppService>("com.veltra.ferne", "Ferne", "/proc/self/exe");
    EXPECT_EQ(service->entryPath(),
              settingstests::environment().home / "config/autostart/com.veltra.ferne.desktop");
    LaunchAtLogin launchAtLogin(service);
    EXPECT_FALSE(launchAtLogin.isEnabled());

    toggle(launchAtLogin, true);
    EXPECT_TRUE(launchAtLogin.isEnabled());
    EXPECT_EQ(testsupport::readFile(service->entryPath()), "[Desktop Entry]\nType=Application\nName=Ferne\n"
                                                           "Exec=\"/proc/self/exe\"\n"
                                                           "X-Ferne-Bundle-Identifier=com.veltra.ferne\n");
    // Switching on what is already on is allowed and must leave the entry in place.
    toggle(launchAtLogin, true);
    EXPECT_TRUE(std::filesystem::exists(service->entryPath()));

    toggle(launchAtLogin, false);
    EXPECT_FALSE(std::filesystem::exists(service->entryPath()));
    EXPECT_FALSE(launchAtLogin.isEnabled());
    // Switching off what is already off neither throws nor logs; the check below covers all four
    // toggles.
    toggle(launchAtLogin, false);
    EXPECT_TRUE(settingsRecords().empty());
}

TEST_F(LaunchAtLoginTest, AReadOnlyAutostartFolderMakesTheToggleThrowAndLog) {
    auto service = std::make_shared<AutostartAppService>("com.veltra.readonly", "Ferne", "/proc/self/exe");
    // The directory is made first because it could not be created or filled once it is read-only.
    std::filesystem::create_directories(AutostartAppService::autostartDirectory());
    LaunchAtLogin launchAtLogin(service);
    testsupport::ReadOnlyDirectory readOnly(AutostartAppService::autostartDirectory());
    // Root may write regardless of permission bits, and then the toggle would succeed.
    if (!readOnly.isEffective())
        GTEST_SKIP() << "cannot make a directory read-only for root here";

    EXPECT_THROW(toggle(launchAtLogin, true), platform::PosixError);
    EXPECT_EQ(settingsRecords(), Strings{"error: LaunchAtLogin Toggle to enabled failed (with error)"});
    EXPECT_FALSE(launchAtLogin.isEnabled());
}

// Switching on an enabled service first unregisters and then registers it. A failure of that first
// step is swallowed, while a failure of the step that brings about the wanted state is logged and
// thrown.
TEST_F(LaunchAtLoginTest, OnlyTheFinalStepsFailureCounts) {
    struct Case {
        AppService::Status status;
        bool wanted;
        bool failRegister, failUnregister;
        Strings calls;
        Strings records;
    };
    // In the second row unregister throws, yet register still follows and no record is expected.
    // In the last row the same failure is the final step, so it counts.
    const Case cases[] = {
        {AppService::Status::requiresApproval, true, false, false, {"register"}, {}},
        {AppService::Status::enabled, true, false, true, {"unregister", "register"}, {}},
        {AppService::Status::enabled,
         true,
         true,
         false,
         {"unregister", "register"},
         {"error: LaunchAtLogin Toggle to enabled failed (with error)"}},
        {AppService::Status::enabled,
         false,
         false,
         true,
         {"unregister"},
         {"error: LaunchAtLogin Toggle to disabled failed (with error)"}},
    };
    for (const auto& c : cases) {
        // The recorder is shared by all rows; without this a row would also see the records of
        // those before it.
        settingstests::environment().recorder->clear();
        auto service = std::make_shared<FakeAppService>();
        service->current = c.status;
        service->failRegister = c.failRegister;
        service->failUnregister = c.failUnregister;
        LaunchAtLogin launchAtLogin(service);
        // Only the enabled status counts as on, so a service waiting for approval reads as off.
        EXPECT_EQ(launchAtLogin.isEnabled(), c.status == AppService::Status::enabled);
        bool threw = false;
        try {
            toggle(launchAtLogin, c.wanted);
        } catch (const platform::PosixError& error) {
            threw = true;
            // The service's own error must arrive with its number intact.
            EXPECT_EQ(error.errnoValue(), EIO);
        }
        // Throwing and logging go together: a row that expects a record expects an exception too.
        EXPECT_EQ(threw, !c.records.empty());
        EXPECT_EQ(service->calls, c.calls);
        EXPECT_EQ(settingsRecords(), c.records);
    }
}

TEST(AutostartAppServiceTest, TheExecutableIsQuotedAndOddIdentifiersAreRefused) {
    // Line breaks in the name become spaces. Otherwise "Injected=1" would start a line of its own
    // and be read as another key of the entry.
    AutostartAppService service("com.veltra.ferne", "Ferne\nInjected=1\rMore=2",
                                "/opt/My \"App\"/$HOME/100%/`id`/ferne");
    // Quotes, dollar signs and backticks get a backslash inside the quoted argument, and that
    // backslash is doubled because the line is also a string value: $HOME becomes \\$HOME in the
    // file. A percent sign is doubled since a single one starts a field code.
    EXPECT_EQ(service.entryText(), "[Desktop Entry]\nType=Application\nName=Ferne Injected=1 More=2\n"
                                   "Exec=\"/opt/My \\\\\"App\\\\\"/\\\\$HOME/100%%/\\\\`id\\\\`/ferne\"\n"
                                   "X-Ferne-Bundle-Identifier=com.veltra.ferne\n");
    // The identifier becomes the file name of the entry, so it must not be empty, a dot name or
    // contain a separator. The explicit length keeps the zero byte, at which a plain literal would
    // end.
    const std::string identifiers[] = {"", ".", "..", "../evil", "a/b", "a\nb", std::string("a\0b", 3)};
    for (const auto& identifier : identifiers)
        EXPECT_THROW(AutostartAppService(identifier, "x", "/bin/true"), platform::PosixError) << identifier;
    // The path must be absolute and on one line.
    for (const char* executable : {"relative/exe", "/opt/a\nb", "/opt/a\rb"})
        EXPECT_THROW(AutostartAppService("id", "x", executable), platform::PosixError) << executable;
}

TEST(AutostartAppServiceTest, ABackslashInTheExecutableIsQuotedAndThenEscapedAsAString) {
    // Quoted as \\ inside the argument, and each of those escaped again as a string value: four.
    AutostartAppService service("com.veltra.ferne", "Ferne", "/opt/a\\b/ferne");
    // The eight backslashes of this literal are four characters in the file.
    EXPECT_EQ(service.entryText(), "[Desktop Entry]\nType=Application\nName=Ferne\n"
                                   "Exec=\"/opt/a\\\\\\\\b/ferne\"\n"
                                   "X-Ferne-Bundle-Identifier=com.veltra.ferne\n");
}

TEST(AutostartAppServiceTest, AMissingExecutableIsNotFound) {
    settingstests::environment();
    AutostartAppService service("com.veltra.missing", "Ferne", "/nonexistent/ferne");
    // Registering doesn't fail for a missing executable; it is status() that reports it.
    service.registerService();
    EXPECT_EQ(service.status(), AppService::Status::notFound);
    // Removes the entry again, as the configuration directory is shared by the whole program run.
    service.unregisterService();
}

} // namespace
