#include "Tests/Support/Patience.h"
#include "Tests/Support/RunningProcess.h"
#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"

#include "Platform/AppKit/Application.h"
#include "Platform/AppKit/Workspace.h"
#include "Platform/Foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of this variable to the program; posix_spawn below needs it to pass
// the environment on.
extern char** environ;

using namespace platform::appkit;
using platform::URL;
namespace fs = std::filesystem;

namespace {

// The trailing action group carries a second identifier, com.example.other. A reader that ignored
// group boundaries would find that one too, or let it replace the real identifier.
std::string desktopEntry(const std::string& identifier, const fs::path& bundle, bool hidden = false) {
    return "[Desktop Entry]\nType=Application\nName=Ferne\n" + std::string(hidden ? "Hidden=true\n" : "") +
           "X-Ferne-Bundle-Identifier=" + identifier + "\nX-Ferne-Bundle-Path=" + bundle.string() +
           "\n\n[Desktop Action New]\nX-Ferne-Bundle-Identifier=com.example.other\n";
}

// Writes only the property list, so a test decides for itself what lies at the executable's place,
// if anything. The name goes in unchanged, which lets a test pass a path that leaves the bundle.
void makeApplication(const fs::path& bundle, const std::string& executableName) {
    testsupport::writeFile(bundle / "Contents/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                           "<key>CFBundleIdentifier</key><string>com.example.ferne</string>"
                           "<key>CFBundleExecutable</key><string>" +
                               executableName + "</string></dict></plist>");
}

/// A bundle whose executable is a copy of `program`; returns the executable's path.
fs::path makeApplicationRunning(const fs::path& bundle, const fs::path& program) {
    makeApplication(bundle, "ferne");
    const auto executable = bundle / "Contents/MacOS/ferne";
    fs::create_directories(executable.parent_path());
    // A copy is a file of its own, so a process running it can be told apart from others that run
    // the original program.
    fs::copy_file(program, executable);
    return executable;
}

// The tests expect exactly one of the two to be set: the application on success, the error
// otherwise.
struct OpenResult {
    std::optional<RunningApplication> application;
    std::shared_ptr<const platform::Error> error;
};

// The callback refers to the local promise, so this function must not return before it has run. If
// the patience runs out, the expectation fails and get() goes on waiting, which keeps the promise
// alive.
OpenResult open(const Workspace& workspace, const URL& url) {
    std::promise<OpenResult> promise;
    workspace.openApplication(url, {}, [&](auto application, auto error) {
        promise.set_value({std::move(application), std::move(error)});
    });
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_for(testsupport::kPatience), std::future_status::ready);
    return future.get();
}

// Waits until the launched process has exited: it runs on its own, and its exit is the one event it
// gives. Exited and already reaped by the workspace counts as exited.
bool awaitExit(pid_t pid) {
    // A process descriptor works without being the parent's wait, so it does not compete with the
    // workspace for the exit status. It is called by number, which needs no library wrapper.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // Any other error means that nothing is known about the process, and the answer is false.
        return errno == ESRCH;
    }
    pollfd exited{pidfd, POLLIN, 0};
    // poll takes its timeout as an int of milliseconds, hence the conversion.
    const int patience = static_cast<int>(std::chrono::milliseconds(testsupport::kPatience).count());
    int ready;
    // A signal can interrupt the wait without the process having exited; the call is then repeated
    // with the full patience.
    while ((ready = ::poll(&exited, 1, patience)) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    // The descriptor becomes readable when the process ends. A timeout gives 0 and a failure -1,
    // and both count as not exited.
    return ready == 1;
}

} // namespace

TEST(Workspace, FindsTheRegisteredApplicationByBundleIdentifier) {
    testsupport::TemporaryDirectory dir;
    // The folder listed first has priority, as a user's own folder has over the system's.
    auto high = dir / "home/applications", low = dir / "system/applications";
    auto app = dir / "Ferne.app", stale = dir / "Old/Ferne.app";
    fs::create_directories(app);
    fs::create_directories(stale);
    testsupport::writeFile(high / "ferne.desktop", desktopEntry("com.example.ferne", app));
    testsupport::writeFile(low / "ferne.desktop", desktopEntry("com.example.ferne", stale));
    // These entries are well formed but lead to no usable bundle: one path does not exist and the
    // other is relative.
    testsupport::writeFile(high / "gone.desktop", desktopEntry("com.example.gone", dir / "Gone.app"));
    testsupport::writeFile(high / "relative.desktop", desktopEntry("com.example.relative", "Ferne.app"));
    // The hidden entry has the same file name as a valid one in the lower folder. It must mask
    // that one, so the lookup finds nothing instead of falling through to the stale bundle.
    testsupport::writeFile(high / "hidden.desktop", desktopEntry("com.example.hidden", app, true));
    testsupport::writeFile(low / "hidden.desktop", desktopEntry("com.example.hidden", stale));
    testsupport::writeFile(low / "only-low.desktop", desktopEntry("com.example.low", stale));

    // The last folder does not exist, which must not disturb the search in the others.
    Workspace workspace({high, low, dir / "missing/applications"});
    EXPECT_EQ(workspace.urlForApplicationWithBundleIdentifier("com.example.ferne"),
              URL::fileURL(app.string(), true));
    EXPECT_EQ(workspace.urlForApplicationWithBundleIdentifier("com.example.low"),
              URL::fileURL(stale.string(), true));

    // "com.example" is only the beginning of registered identifiers, so a prefix match would show
    // here. "com.example.other" occurs only in the action groups.
    for (const char* absent : {"com.example.gone", "com.example.relative", "com.example.hidden",
                               "com.example.other", "com.example", ""}) {
        EXPECT_EQ(workspace.urlForApplicationWithBundleIdentifier(absent), std::nullopt) << absent;
    }
}

TEST(Workspace, ReadsEntriesAsTheDesktopEntryRulesHaveThem) {
    testsupport::TemporaryDirectory dir;
    auto folder = dir / "applications";
    auto app = dir / "Ferne.app";
    fs::create_directories(app);
    const std::string path = "X-Ferne-Bundle-Path=" + app.string() + "\n";
    const std::string header = "[Desktop Entry]\n";
    // Fills the entry up to exactly the given size with a comment line: the text so far, the
    // filler and one newline. The size must exceed the text's length, or the unsigned subtraction
    // would wrap around.
    auto padded = [&](const std::string& identifier, std::size_t size) {
        std::string text = header + "X-Ferne-Bundle-Identifier=" + identifier + "\n" + path + "#";
        return text + std::string(size - text.size() - 1, 'x') + "\n";
    };
    struct Case {
        const char* identifier;
        std::string text;
        bool found;
    };
    // The first four vary line endings, blanks around the equals sign, an explicit Hidden=false
    // and a path with "/./" and a final slash; each must give the same URL. The last two lie on
    // either side of the size limit: 65536 bytes are read, 65537 are not.
    const Case cases[] = {
        {"crlf",
         "[Desktop Entry]\r\nX-Ferne-Bundle-Identifier=crlf\r\nX-Ferne-Bundle-Path=" + app.string() + "\r\n",
         true},
        {"spaced", header + "X-Ferne-Bundle-Identifier = spaced\n" + path, true},
        {"shown", header + "Hidden=false\nX-Ferne-Bundle-Identifier=shown\n" + path, true},
        {"unnormalised",
         header + "X-Ferne-Bundle-Identifier=unnormalised\nX-Ferne-Bundle-Path=" +
             (dir / "." / "Ferne.app").string() + "/\n",
         true},
        {"largest", padded("largest", 64 * 1024), true},
        {"too-large", padded("too-large", 64 * 1024 + 1), false},
    };
    // Every case has its own identifier and file, so all of them can lie in one folder without
    // hiding each other.
    for (const auto& c : cases) {
        testsupport::writeFile(folder / (std::string(c.identifier) + ".desktop"), c.text);
    }
    Workspace workspace({folder});
    for (const auto& c : cases) {
        EXPECT_EQ(workspace.urlForApplicationWithBundleIdentifier(c.identifier),
                  c.found ? std::optional(URL::fileURL(app.string(), true)) : std::nullopt)
            << c.identifier;
    }
}

TEST(Workspace, WithinAFolderTheFirstEntryByNameDecides) {
    testsupport::TemporaryDirectory dir;
    auto folder = dir / "applications";
    auto first = dir / "First.app", other = dir / "Other.app";
    fs::create_directories(first);
    fs::create_directories(other);
    // Writes z.desktop down to b.desktop, and a.desktop only after the loop. Taking the entry that
    // was created first, or the one last in name order, would give the other bundle.
    for (char name = 'z'; name > 'a'; --name) {
        testsupport::writeFile(folder / (std::string(1, name) + ".desktop"),
                               desktopEntry("com.example.ferne", other));
    }
    testsupport::writeFile(folder / "a.desktop", desktopEntry("com.example.ferne", first));
    EXPECT_EQ(Workspace({folder}).urlForApplicationWithBundleIdentifier("com.example.ferne"),
              URL::fileURL(first.string(), true));
}

TEST(Workspace, TheDefaultApplicationOfASchemeComesFromTheFirstAssociationThatNamesIt) {
    testsupport::TemporaryDirectory dir;
    const fs::path high = dir / "high/applications", low = dir / "low/applications";
    const fs::path app = dir / "Ferne.app", other = dir / "Other.app";
    fs::create_directories(app);
    fs::create_directories(other);
    testsupport::writeFile(high / "ferne.desktop", desktopEntry("com.example.ferne", app));
    testsupport::writeFile(low / "other.desktop", desktopEntry("com.example.other", other));
    // An installed entry without the bundle keys, needed for the case where the association names
    // an application that cannot be returned.
    testsupport::writeFile(high / "plain.desktop", "[Desktop Entry]\nType=Application\nName=Plain\n");
    Workspace workspace({high, low});
    // Only the scheme matters for the lookup, so the URL needs no host.
    const auto http = *URL::fromString("http://");
    const auto mailto = *URL::fromString("mailto:a@example.test");
    struct Case {
        const char* name;
        std::string highList, lowList;
        std::optional<fs::path> expected;
    };
    // An entry that is not installed is skipped in favour of the next one in its list. An
    // installed entry without a bundle ends the search: plain.desktop gives no result, although
    // the lower file names a usable application.
    const Case cases[] = {
        {"no association", "", "", std::nullopt},
        {"the first file that names the scheme",
         "[Default Applications]\nx-scheme-handler/http=ferne.desktop\n",
         "[Default Applications]\nx-scheme-handler/http=other.desktop\n", app},
        {"a lower file when the higher names it not", "[Default Applications]\ntext/html=ferne.desktop\n",
         "[Default Applications]\nx-scheme-handler/http=other.desktop\n", other},
        {"the first installed entry of the list",
         "[Default Applications]\nx-scheme-handler/http=gone.desktop;other.desktop;\n", "", other},
        {"an entry that registers no bundle", "[Default Applications]\nx-scheme-handler/http=plain.desktop\n",
         "[Default Applications]\nx-scheme-handler/http=other.desktop\n", std::nullopt},
        {"another group", "[Added Associations]\nx-scheme-handler/http=ferne.desktop\n", "", std::nullopt},
    };
    // One workspace serves all cases while the lists change beneath it, so an association
    // remembered from an earlier call would fail the later cases.
    for (const auto& c : cases) {
        testsupport::writeFile(high / "mimeapps.list", c.highList);
        testsupport::writeFile(low / "mimeapps.list", c.lowList);
        const auto found = workspace.urlForApplicationToOpenURL(http);
        if (c.expected) {
            EXPECT_EQ(found, URL::fileURL(c.expected->string(), true)) << c.name;
        } else {
            EXPECT_EQ(found, std::nullopt) << c.name;
        }
        // No list names this scheme, so an answer here would mean that the handler for http was
        // applied to others.
        EXPECT_EQ(workspace.urlForApplicationToOpenURL(mailto), std::nullopt) << c.name;
    }
}

TEST(Workspace, TheSharedWorkspaceSearchesTheXDGDataDirectoriesInOrder) {
    testsupport::ScopedEnvironment home("XDG_DATA_HOME", "/home/me/data");
    testsupport::ScopedEnvironment dirs("XDG_DATA_DIRS", "/opt/share:/usr/share");
    // The home directory comes first, then the others in the order of the variable, each with
    // "applications" appended.
    EXPECT_EQ(Workspace::defaultApplicationFolders(),
              (std::vector<fs::path>{"/home/me/data/applications", "/opt/share/applications",
                                     "/usr/share/applications"}));
}

TEST(Application, WillTerminateIsPostedOnce) {
    static int posted = 0; // once per process, however often this test runs in it
    // The null sender accepts the notification from any object. The counter is static, so the
    // lambda can change it without capturing it.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        Application::willTerminateNotification, nullptr, [](const platform::Notification&) { ++posted; });
    Application::postWillTerminate();
    Application::postWillTerminate();
    EXPECT_EQ(posted, 1);
}

TEST(Workspace, OpeningLaunchesTheBundleExecutableDetachedFromUs) {
    testsupport::TemporaryDirectory dir;
    auto app = dir / "Ferne.app";
    auto marker = dir / "marker";
    makeApplication(app, "ferne");
    // The program records where it runs and whether a descriptor we leaked reached it.
    testsupport::writeFile(app / "Contents/MacOS/ferne",
                           "#!/bin/sh\n{ pwd; [ -e /proc/$$/fd/57 ] && echo leaked; echo done; } > " +
                               marker.string() + "\n");
    fs::permissions(app / "Contents/MacOS/ferne", fs::perms::owner_all);
    // dup2 leaves the new descriptor inheritable, so it reaches the program unless the launch
    // closes it. The script looks for the same number, 57, in its own /proc entry.
    int leaked = ::dup2(::open("/dev/null", O_RDONLY), 57); // deliberately not close-on-exec
    ASSERT_EQ(leaked, 57);

    // The descriptor stays open until the launch has been answered; closing it earlier would make
    // the check pass without proving anything.
    auto result = open(Workspace({}), URL::fileURL(app.string(), true));
    ::close(leaked);
    ASSERT_FALSE(result.error) << result.error->description();
    ASSERT_TRUE(result.application);
    EXPECT_GT(result.application->processIdentifier, 0);
    EXPECT_EQ(result.application->bundleIdentifier, "com.example.ferne");
    EXPECT_EQ(result.application->executableURL.path(), (app / "Contents/MacOS/ferne").string());

    // The answer comes when the program has been started, not when it has finished, so the marker
    // may be read only after the exit.
    ASSERT_TRUE(awaitExit(result.application->processIdentifier));
    // The first line is the working directory: the program runs in "/" and not in ours. A leaked
    // descriptor would add a line before "done".
    EXPECT_EQ(testsupport::readFile(marker), "/\ndone\n");
}

TEST(Workspace, OpeningReportsWhatCannotBeLaunched) {
    testsupport::TemporaryDirectory dir;
    // Each bundle fails for a reason of its own: no executable file, a file without execute
    // permission, a name that leads out of the bundle, and a directory in the executable's place.
    // Nowhere.app is never created.
    makeApplication(dir / "Missing.app", "ferne");
    makeApplication(dir / "Plain.app", "ferne");
    testsupport::writeFile(dir / "Plain.app/Contents/MacOS/ferne", "#!/bin/sh\n");
    fs::permissions(dir / "Plain.app/Contents/MacOS/ferne", fs::perms::owner_read | fs::perms::owner_write);
    makeApplication(dir / "Escape.app", "../../../bin/true");
    makeApplication(dir / "Directory.app", "ferne");
    fs::create_directories(dir / "Directory.app/Contents/MacOS/ferne");

    for (const char* name : {"Missing.app", "Plain.app", "Escape.app", "Directory.app", "Nowhere.app"}) {
        SCOPED_TRACE(name);
        auto result = open(Workspace({}), URL::fileURL((dir / name).string(), true));
        EXPECT_FALSE(result.application);
        ASSERT_TRUE(result.error);
        // The domain is the same for all of them, so callers can treat these failures alike.
        EXPECT_EQ(result.error->domain(), "NSCocoaErrorDomain");
    }
}

namespace {

/// Processes of ours whose executable is `file`.
std::vector<pid_t> processesRunning(const fs::path& file) {
    // Filters by executable only, not by owner, so a test running as root also sees another user's
    // process. The order is whatever /proc yields.
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // A process can vanish during the scan, or its link may be unreadable. With an error code
        // the comparison then gives false instead of throwing.
        std::error_code error;
        auto name = entry.path().filename().string();
        // Only names made of digits are processes: "1234" passes, "self" does not, and stol can
        // then convert the name. The comparison is by file identity, so the spelling of the path
        // does not matter.
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            fs::equivalent(entry.path() / "exe", file, error))
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

std::size_t threadCount() {
    // The kernel lists one directory per thread here, and the empty braces make the end iterator,
    // so the distance is the number of threads.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), {}));
}

} // namespace

TEST(Workspace, OpeningAnApplicationThatRunsAnswersWithTheRunningInstance) {
    testsupport::TemporaryDirectory dir;
    auto app = dir / "Ferne.app";
    const auto executable = makeApplicationRunning(app, "/bin/sleep"); // runs until we stop it
    // Kept as named strings because argv takes pointers to mutable characters, which must stay
    // valid until the spawn has returned.
    std::string path = executable.string(), seconds = "600";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t running = 0;
    // Started by the test and not through the workspace, so the workspace can know of it only by
    // looking at the running processes. posix_spawn returns the error number itself, with 0 for
    // success.
    ASSERT_EQ(posix_spawn(&running, path.c_str(), nullptr, nullptr, argv, environ), 0);

    auto result = open(Workspace({}), URL::fileURL(app.string(), true));
    ASSERT_FALSE(result.error) << result.error->description();
    ASSERT_TRUE(result.application);
    EXPECT_EQ(result.application->processIdentifier, running);
    // The same process identifier alone would not rule out a second instance that was started and
    // left running.
    EXPECT_EQ(processesRunning(executable), std::vector<pid_t>{running});
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
}

TEST(Workspace, AnotherUsersInstanceOfTheApplicationIsNotOurs) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a process as another user needs root";
    constexpr uid_t nobody = 65534;
    testsupport::TemporaryDirectory dir;
    // The other user must be able to pass through the temporary directory to reach the executable;
    // without search permission its start would fail.
    fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    auto app = dir / "Ferne.app";
    const auto executable = makeApplicationRunning(app, "/bin/sleep");
    testsupport::RunningProcess process(executable, nobody);
    const pid_t theirs = process.pid();
    ASSERT_GT(theirs, 0);
    // A new process shows its parent's executable until it has loaded its own. Opening the bundle
    // before that would prove nothing about the instance of the other user.
    ASSERT_TRUE(
        testsupport::pollUntil([&] { return processesRunning(executable) == std::vector<pid_t>{theirs}; }));

    // Ours is started anew (a sleep without an operand, which ends at once).
    auto result = open(Workspace({}), URL::fileURL(app.string(), true));
    ASSERT_FALSE(result.error) << result.error->description();
    ASSERT_TRUE(result.application);
    EXPECT_NE(result.application->processIdentifier, theirs);
}

TEST(Workspace, LaunchedApplicationsAreReapedWithoutAThreadWaitingForEach) {
    testsupport::TemporaryDirectory dir;
    auto app = dir / "Ferne.app";
    makeApplication(app, "ferne");
    // A script: what runs is the shell, so each open starts a new process.
    testsupport::writeFile(app / "Contents/MacOS/ferne", "#!/bin/sh\nexec sleep 600\n");
    fs::permissions(app / "Contents/MacOS/ferne", fs::perms::owner_all);
    Workspace workspace({});
    // This open fails, but it brings up the threads that the workspace keeps anyway, so they are
    // already part of the count taken next.
    open(workspace, URL::fileURL((dir / "Missing.app").string(), true)); // the pool is up
    const auto threads = threadCount();

    std::vector<pid_t> launched;
    for (int i = 0; i < 3; ++i) {
        auto result = open(workspace, URL::fileURL(app.string(), true));
        ASSERT_TRUE(result.application);
        launched.push_back(result.application->processIdentifier);
    }
    // All three applications still run at this point. A waiting thread for each would make the
    // count three higher.
    EXPECT_EQ(threadCount(), threads);
    // A dead process keeps its /proc entry until its parent collects the exit status, so the
    // entry's disappearance below proves the reaping.
    for (pid_t pid : launched)
        ::kill(pid, SIGKILL);
    // Reaped: not even a zombie is left.
    for (pid_t pid : launched)
        EXPECT_TRUE(testsupport::pollUntil([&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
            << pid;
}

TEST(Workspace, OpeningsStartedTogetherStartOneInstance) {
    testsupport::TemporaryDirectory dir;
    auto app = dir / "Ferne.app";
    // The workspace passes no arguments, and a sleep without an operand would end at once, so this
    // bundle needs a program that keeps running by itself.
    const auto executable = makeApplicationRunning(app, IDLE_APPLICATION); // runs until it is stopped
    Workspace workspace({});

    // Sized once and not changed afterwards, because the callbacks hold references to the
    // elements.
    std::vector<std::promise<OpenResult>> promises(2);
    for (auto& promise : promises)
        workspace.openApplication(URL::fileURL(app.string(), true), {},
                                  [&promise](auto application, auto error) {
                                      promise.set_value({std::move(application), std::move(error)});
                                  });
    // Both openings are under way before the first answer is awaited; waiting in between would
    // only test the reuse of a running instance.
    std::vector<pid_t> answered;
    for (auto& promise : promises) {
        auto result = promise.get_future().get();
        ASSERT_TRUE(result.application) << result.error->description();
        answered.push_back(result.application->processIdentifier);
    }
    // Taken before the kill, so that the count below still describes what the two openings
    // started.
    auto running = processesRunning(executable);
    for (pid_t pid : running)
        ::kill(pid, SIGKILL); // the workspace reaps them
    EXPECT_EQ(running.size(), 1u);
    EXPECT_EQ(answered[0], answered[1]);
}

TEST(Workspace, WebURLsGoToTheOpenerAsItsOneArgumentAndOtherSchemesNowhere) {
    testsupport::TemporaryDirectory dir;
    // The opener writes its arguments, one a line, where the test reads them.
    const auto opener = dir.path() / "opener";
    const auto written = dir.path() / "arguments";
    {
        // The inner scope closes the stream before the script is used. That flushes its text, and
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream script(opener);
        // The arguments go to a temporary name first and are then renamed, so once the expected
        // file exists its contents are complete.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << written.string()
               << ".tmp\nmv " << written.string() << ".tmp " << written.string() << "\n";
    }
    fs::permissions(opener, fs::perms::owner_all);
    Workspace workspace({}, opener);
    // Waits for the callback and returns its error, where null means that the opener was started.
    const auto openURL = [](const Workspace& through, const std::string& text) {
        std::promise<std::shared_ptr<const platform::Error>> promise;
        through.open(*URL::fromString(text), [&](auto error) { promise.set_value(std::move(error)); });
        auto future = promise.get_future();
        EXPECT_EQ(future.wait_for(testsupport::kPatience), std::future_status::ready);
        return future.get();
    };

    EXPECT_NE(openURL(workspace, "file:///etc/passwd"), nullptr);
    EXPECT_NE(openURL(workspace, "com.veltra.chat://callback/x"), nullptr);
    // Besides reporting an error, neither refused URL may have reached the opener.
    EXPECT_FALSE(fs::exists(written));

    // The ampersand, semicolon and "$(" would split the text or run a command if it went through a
    // shell. Arriving as one unchanged line proves that it was handed over as a single argument.
    const std::string page = "https://id.test/authorize?a=1&b=$(touch%20x);c";
    EXPECT_EQ(openURL(workspace, page), nullptr);
    // Success says only that the opener was started, so its file has to be waited for, with a
    // limit in case it never appears.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
    while (!fs::exists(written) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(written);
    std::stringstream arguments;
    arguments << in.rdbuf();
    EXPECT_EQ(arguments.str(), page + "\n");

    // An allowed scheme with an opener that does not exist must give an error too, so a failed
    // start is not lost.
    EXPECT_NE(openURL(Workspace({}, dir.path() / "missing"), page), nullptr);
}
