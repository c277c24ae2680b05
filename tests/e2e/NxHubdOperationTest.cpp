// nxhubd as an operator runs it: its configuration checked at start (a value
// that does not parse, an inline comment, an unknown key, a file that sets
// only a few keys), a new domain made only where it is asked for, the log
// files reopened on SIGHUP, and its version.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "support/NxHubProcess.h"
#include "support/NxInstallToolRun.h"
#include "support/NxSourceCommit.h"
#include "support/NxSqlFile.h"
#include "support/NxWaitFor.h"
#include "support/TempDirTest.h"

namespace {

namespace fs = std::filesystem;

class NxHubdOperationTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        fs::create_directories(var(""));
    }

    std::string var(const std::string& name) const { return m_dir + "/var/" + name; }
    std::string config() const { return var("hub.conf"); }

    // Starts nxhubd on config(), with --init (a domain is made where none is
    // yet, as make run does) unless `init` is false.
    std::unique_ptr<NxHubProcess> start(const std::vector<std::string>& extra = {}, const std::string& cwd = "",
                                        bool init = true)
    {
        std::vector<std::string> arguments{"--config", config()};
        if (init)
            arguments.push_back("--init");
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<NxHubProcess>(arguments, m_dir + "/nxhubd-" + std::to_string(++m_runs) + ".err", cwd);
    }
    static void stop(NxHubProcess& hub)
    {
        hub.signal(SIGTERM);
        EXPECT_EQ(hub.waitExit(), std::optional<int>(0)) << hub.err();
    }
    static void expectOneLine(const std::string& err, const std::string& says)
    {
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
        EXPECT_NE(err.find(says), std::string::npos) << err;
    }
    static unsigned modeOf(const std::string& path)
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    // Polls `done` until it holds (within the tests' bound); whether it held.
    static bool waitFor(const std::function<bool()>& done)
    {
        return nxWaitUntil(done, kNxWaitBound, std::chrono::milliseconds(20));
    }

    // The string literals of `source` that are named as settings are: a
    // letter n, s, d or p, a capital, then letters and digits.
    static std::vector<std::string> keyLiterals(const std::string& source)
    {
        std::vector<std::string> found;
        for (std::size_t at = source.find('"'); at != std::string::npos; at = source.find('"', at + 1)) {
            const std::size_t end = source.find('"', at + 1);
            if (end == std::string::npos)
                break;
            const std::string text = source.substr(at + 1, end - at - 1);
            const bool named = text.size() > 2 && std::string("nsdp").find(text[0]) != std::string::npos &&
                               std::isupper(static_cast<unsigned char>(text[1])) &&
                               std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c); });
            if (named)
                found.push_back(text);
            at = end;
        }
        return found;
    }

    int m_runs = 0;
};

TEST_F(NxHubdOperationTest, AValueThatDoesNotParseIsRefusedWithItsFileLineAndKey)
{
    const struct {
        const char* name;
        std::string content;
        std::string says;
    } cases[] = {
        {"a port in words", "[Network]\n; the port\nnTcpPort = eighty\n",
         config() + ":3: the value of nTcpPort in [Network] is not a number: 'eighty'"},
        {"an empty number", "[Platform]\nsInstance = Instance001\n[Host]\nnStopPushWait =\n",
         config() + ":4: the value of nStopPushWait in [Host] is not a number"},
        {"a plain secret", "[Network]\nnTcpPort = 0\n[Database]\npAccess = sa-password\n",
         config() + ":4: the value of pAccess in [Database] is not a secret in its stored form"},
        {"a line that is no setting", "[Network]\nnTcpPort 0\n",
         config() + ":2: a line is [SECTION], KEY = VALUE or a comment"},
        // A number that parses but lies outside what its key takes.
        {"a negative debug level", "[Platform]\nnDebugLevel = -5\n",
         config() + ":2: the value of nDebugLevel in [Platform] is out of range: '-5' (it takes 0 to 10)"},
        {"a debug level past the last", "[Platform]\nnDebugLevel = 99\n",
         config() + ":2: the value of nDebugLevel in [Platform] is out of range: '99' (it takes 0 to 10)"},
        {"a port past 65535", "[Network]\nnTcpPort = 70000\n",
         config() + ":2: the value of nTcpPort in [Network] is out of range: '70000' (it takes 0 to 65535)"},
        {"a negative request count", "[UpdateFlags]\nnMAXInstallRequestCount = -1\n",
         config() + ":2: the value of nMAXInstallRequestCount in [UpdateFlags] is out of range: '-1'"},
        {"a request count that would wrap to 0", "[UpdateFlags]\n\nnMAXInstallRequestCount = 0x100000000\n",
         config() + ":3: the value of nMAXInstallRequestCount in [UpdateFlags] is out of range: '0x100000000'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(config()) << c.content;
        auto hub = start();
        EXPECT_EQ(hub->waitExit(), std::optional<int>(1)) << hub->out();
        expectOneLine(hub->err(), c.says);
        EXPECT_EQ(hub->out().find("Listening"), std::string::npos);
    }
}

TEST_F(NxHubdOperationTest, ARequestCountOfZeroGivesEachSemaphoreItsDefault)
{
    std::ofstream(config()) << "[Network]\nnTcpPort = 0\n[UpdateFlags]\nnMAXInstallRequestCount = 0\n";
    auto hub = start();
    ASSERT_TRUE(hub->waitListening()) << hub->out() << hub->err();
    const std::string socket = " --socket " + var("socket/nxhub.sock") + " --timeout 120";
    // The first install makes the request semaphore: one request at a time.
    ToolRun sent = runNxInstall(m_dir, "send " NX_SOURCE_DIR "/data/examples/install-new-client.xml" + socket);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_TRUE(waitFor([&] {
        return slurpFile(var("log/NxInstallMgr.log")).find("KEL remote request semaphore count = [1]") !=
               std::string::npos;
    }));
    // The first patch-level report makes its own: fifty at a time.
    const std::string report = m_dir + "/patch-level.xml";
    std::ofstream(report) << "<NXInstallManager_ClientSetup operationType=\"33\" requestType=\"1\" "
                             "instanceName=\"Instance001\"><clients><clientInfo><client><clientEntity "
                             "clientName=\"new-client\"/></client></clientInfo></clients>"
                             "</NXInstallManager_ClientSetup>";
    runNxInstall(m_dir, "send " + report + socket);
    EXPECT_TRUE(waitFor([&] {
        return slurpFile(var("log/NxInstallMgr.log")).find("KEL semaphore count = [50]") != std::string::npos;
    }));
    stop(*hub);
}

TEST_F(NxHubdOperationTest, APortInUseIsRefusedNamingItsKeysAndTheFile)
{
    // The service of another domain holds the port: the refusal says which
    // settings chose it and where the file sets them.
    std::ofstream(config()) << "[Network]\nnTcpPort = 0\n";
    auto first = start();
    ASSERT_TRUE(first->waitListening()) << first->err();
    std::filesystem::create_directories(m_dir + "/other");
    const std::string second = m_dir + "/other/second.conf";
    std::ofstream(second) << "; the same port\n[Network]\nsTcpAddress = 127.0.0.1\nnTcpPort = " << first->port << "\n";

    auto refused = std::make_unique<NxHubProcess>(std::vector<std::string>{"--config", second, "--init"},
                                                  m_dir + "/nxhubd-second.err");
    EXPECT_EQ(refused->waitExit(), std::optional<int>(1)) << refused->out();
    expectOneLine(refused->err(), "cannot listen on 127.0.0.1:" + std::to_string(first->port) + ": ");
    EXPECT_NE(
        refused->err().find("(set by sTcpAddress (" + second + ":3) and nTcpPort (" + second + ":4) in [Network])"),
        std::string::npos)
        << refused->err();
    stop(*first);
}

TEST_F(NxHubdOperationTest, AFileThatSetsOnlyAPortGetsTheDefaultsAndServesAnInstall)
{
    // Only a port, with an inline comment; a misspelt key and an unknown
    // section are warned about and the service starts all the same.
    std::ofstream(config())
        << "[Network]\nnTcpPort = 0 ; any free port\nnMaxLocalSesions = 4\n[Netwrok]\nnTcpPort = 1\n";
    auto hub = start();
    ASSERT_TRUE(hub->waitListening()) << hub->out() << hub->err();
    EXPECT_NE(hub->port, 8410u) << "the comment is not part of the value";
    const std::string err = hub->err();
    EXPECT_NE(err.find("nxhubd: warning: " + config() + ":3: unknown key nMaxLocalSesions in [Network]"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("nxhubd: warning: " + config() + ":4: unknown section [Netwrok]"), std::string::npos) << err;
    EXPECT_NE(slurpFile(var("log/nxhubd.log")).find("unknown key nMaxLocalSesions"), std::string::npos);

    // The install of the example request is served, as on a full
    // configuration: the client is recorded.
    ToolRun sent = runNxInstall(m_dir, "send " NX_SOURCE_DIR "/data/examples/install-new-client.xml --socket " +
                                           var("socket/nxhub.sock") + " --timeout 120");
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_NE(sent.out.find("errorCode=\"0\""), std::string::npos) << sent.out;
    EXPECT_EQ(nxSqlRows(var("hub.db"), "SELECT count(*) FROM APP_Client WHERE name = 'new-client'"), NxSqlRows{{"1"}});
    stop(*hub);
}

TEST_F(NxHubdOperationTest, ANewDomainIsMadeOnlyWithInit)
{
    // A path whose file does not exist: nothing is made there.
    auto refused = start({}, "", false);
    EXPECT_EQ(refused->waitExit(), std::optional<int>(1));
    expectOneLine(refused->err(), "the configuration " + config() + " is missing (--init creates it");
    EXPECT_TRUE(fs::is_empty(var(""))) << "nothing is made beside a missing configuration";
    // Nor is a domain made beside a configuration without --init.
    std::ofstream(config()) << "[Network]\nnTcpPort = 0\n";
    auto noDomain = start({}, "", false);
    EXPECT_EQ(noDomain->waitExit(), std::optional<int>(1));
    expectOneLine(noDomain->err(), "there is no domain here: the domain key " + var("domain.key") + " is missing");
    EXPECT_FALSE(fs::exists(var("domain.key")));
    EXPECT_FALSE(fs::exists(var("hub.db")));
    fs::remove(config());

    // With --init the configuration is written and the domain made beside
    // it. Its port is the default one, which another process may hold.
    auto made = start({"--init"});
    if (made->waitListening())
        stop(*made);
    else
        EXPECT_EQ(made->waitExit(), std::optional<int>(1));
    EXPECT_NE(made->out().find("Wrote the configuration with its defaults to " + config()), std::string::npos)
        << made->out() << made->err();
    EXPECT_TRUE(fs::exists(var("hub.db")));
    EXPECT_EQ(made->err().find("warning"), std::string::npos) << "the written file is read whole" << made->err();

    // The written configuration names every key that the service reads (the
    // settings' names, n.../s.../p.../d..., in the sources that read the
    // configuration), each as a setting or commented out with its default.
    const std::string written = "\n" + slurpFile(config());
    std::set<std::string> keys;
    for (const char* folder :
         {"platform", "host", "foundation", "application", "packages", "client", "intake", "lifecycle", "cluster"}) {
        const fs::path root = fs::path(NX_SOURCE_DIR) / folder;
        if (!fs::exists(root))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file())
                continue;
            const std::string source = slurpFile(entry.path().string());
            if (source.find("NXPlatformInfo::") == std::string::npos)
                continue;
            for (const std::string& literal : keyLiterals(source))
                keys.insert(literal);
        }
    }
    EXPECT_GT(keys.size(), 40u);
    for (const std::string& key : keys)
        EXPECT_TRUE(written.find("\n" + key + " =") != std::string::npos ||
                    written.find("\n; " + key + " =") != std::string::npos)
            << key << " is not in the written configuration";

    // The default path, from another directory without --init: the
    // configuration is said to be missing, and nothing is made there.
    const std::string elsewhere = m_dir + "/elsewhere";
    fs::create_directories(elsewhere);
    NxHubProcess byDefault({}, m_dir + "/default.err", elsewhere);
    EXPECT_EQ(byDefault.waitExit(), std::optional<int>(1));
    expectOneLine(byDefault.err(), "the configuration var/hub.conf is missing");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(NxHubdOperationTest, AnExistingDomainIsNeverMadeAgain)
{
    // A domain made by a first start.
    std::ofstream(config()) << "[Network]\nnTcpPort = 0\n[Database]\nsInstance = hub.db\n";
    auto first = start();
    ASSERT_TRUE(first->waitListening()) << first->out() << first->err();
    stop(*first);
    const std::vector<std::string> files = {var("domain.key"), var("hub.db"), var("admin.password"),
                                            var("certs/domain-ca.pem")};
    std::vector<std::string> before;
    for (const std::string& file : files)
        before.push_back(slurpFile(file));

    const struct {
        const char* name;
        std::string configuration; // the [Database] section
        std::function<void()> change;
        std::string says;
    } cases[] = {
        {"a mistyped database path",
         "[Database]\nsInstance = hubb.db\n",
         {},
         "the domain database " + var("hubb.db") + " is missing beside the domain key " + var("domain.key")},
        {"the domain key lost beside its database", "[Database]\nsInstance = hub.db\n",
         [&] { fs::rename(var("domain.key"), var("domain.key.away")); },
         "the domain key " + var("domain.key") + " is missing but " + var("hub.db") + " of a domain is there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(config()) << "[Network]\nnTcpPort = 0\n" << c.configuration;
        if (c.change)
            c.change();
        // With --init or without it, the start is refused and writes nothing.
        for (bool init : {false, true}) {
            auto hub = start({}, "", init);
            EXPECT_EQ(hub->waitExit(), std::optional<int>(1)) << hub->out();
            expectOneLine(hub->err(), c.says);
        }
        EXPECT_FALSE(fs::exists(var("hubb.db")));
        if (fs::exists(var("domain.key.away")))
            fs::rename(var("domain.key.away"), var("domain.key"));
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(slurpFile(files[i]), before[i]) << files[i] << " is written over";
    }
}

TEST_F(NxHubdOperationTest, SighupReopensTheLogFilesAfterARotation)
{
    std::ofstream(config()) << "[Network]\nnTcpPort = 0\n[Host]\nsLibrary = " NX_TEST_HANDLER_LIB "\n";
    auto hub = start();
    ASSERT_TRUE(hub->waitListening()) << hub->out() << hub->err();
    const std::string log = var("log/nxhubd.log");
    EXPECT_EQ(modeOf(var("log")), 0750u) << "the service's group enters the log directory";
    EXPECT_EQ(modeOf(log), 0640u) << "and reads the logs";

    // A log rotator renames the file and asks for a new one.
    fs::rename(log, log + ".1");
    hub->signal(SIGHUP);
    ASSERT_TRUE(waitFor([&] { return slurpFile(log).find("Reopened the log files") != std::string::npos; }))
        << hub->out() << hub->err();
    EXPECT_EQ(modeOf(log), 0640u);
    // The new file goes on receiving the service's lines; the renamed one
    // keeps those from before.
    stop(*hub);
    EXPECT_NE(slurpFile(log).find("Stopped"), std::string::npos) << slurpFile(log);
    const std::string rotated = slurpFile(log + ".1");
    EXPECT_NE(rotated.find("Listening on"), std::string::npos);
    EXPECT_EQ(rotated.find("Stopped"), std::string::npos);
    // The start's first line names the build that runs, as --version does.
    const std::string first = rotated.substr(0, rotated.find('\n'));
    const std::string build = " 0 0 nxhubd " NX_VERSION " (commit " + nxSourceCommit() + ")";
    EXPECT_TRUE(first.size() > build.size() && first.compare(first.size() - build.size(), build.size(), build) == 0)
        << rotated;
}

// The header that gives --version its commit, made at each build: the
// commit of a source tree that is the top of a git clone, "-dirty" after it
// when tracked files differ from the commit; "unknown" for a tree that is
// not (a tarball, also one unpacked inside another clone) or without git. A
// build of the same text leaves the header as it was, so that nothing is
// compiled again for it.
TEST_F(NxHubdOperationTest, TheBuildCommitIsTheCloneOrUnknown)
{
    const std::string header = m_dir + "/NxBuildCommit.h";
    const auto commitFor = [&](const std::string& source, const std::string& git) {
        // cmake is on the path of every build that runs the tests.
        const std::string command = "cmake -DSOURCE_DIR='" + source + "' -DOUTPUT='" + header + "' -DGIT='" + git +
                                    "' -P '" NX_SOURCE_DIR "/scripts/build-commit.cmake'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        const std::string text = slurpFile(header);
        const std::string mark = "#define NX_BUILD_COMMIT \"";
        const std::size_t at = text.find(mark);
        return at == std::string::npos
                   ? text
                   : text.substr(at + mark.size(), text.find('"', at + mark.size()) - at - mark.size());
    };
    fs::create_directories(m_dir + "/tarball");
    const struct {
        const char* what;
        std::string source;
        std::string git;
        std::string commit;
    } cases[] = {
        {"the clone", NX_SOURCE_DIR, "git", nxSourceCommit()},
        {"a tree that is no clone", m_dir + "/tarball", "git", "unknown"},
        {"a directory inside a clone", NX_SOURCE_DIR "/data", "git", "unknown"},
        {"no git", NX_SOURCE_DIR, "", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(commitFor(c.source, c.git), c.commit);
    }

    // A clone of its own, changed step by step: only a change to what the
    // commit holds, staged or not, makes the build "-dirty"; files git does
    // not track (a build tree, notes) leave it the commit's.
    const std::string clone = m_dir + "/clone";
    const auto git = [&](const std::string& arguments) {
        const std::string command = "git -C '" + clone +
                                    "' -c user.name=nx -c user.email=nx@localhost -c commit.gpgsign=false " +
                                    arguments + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    };
    const auto headOf = [&] {
        std::string head;
        nxsourcecommit::run(("git -C '" + clone + "' rev-parse --short HEAD").c_str(), head);
        return head;
    };
    fs::create_directories(clone);
    git("init -q");
    std::ofstream(clone + "/tracked.txt") << "one\n";
    git("add tracked.txt");
    git("commit -q -m first");
    const struct {
        const char* what;
        std::function<void()> change;
        bool dirty;
    } steps[] = {
        {"a clean clone", [] {}, false},
        {"an untracked file beside", [&] { std::ofstream(clone + "/notes.txt") << "notes\n"; }, false},
        {"a tracked file changed", [&] { std::ofstream(clone + "/tracked.txt") << "two\n"; }, true},
        {"the change staged", [&] { git("add tracked.txt"); }, true},
        {"the change committed", [&] { git("commit -q -m second"); }, false},
        {"a tracked file removed", [&] { fs::remove(clone + "/tracked.txt"); }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const std::string head = headOf();
        ASSERT_FALSE(head.empty());
        EXPECT_EQ(commitFor(clone, "git"), head + (step.dirty ? "-dirty" : ""));
    }

    // Made again for the same commit: not written.
    commitFor(NX_SOURCE_DIR, "git");
    const auto written = fs::last_write_time(header);
    fs::last_write_time(header, written - std::chrono::hours(1));
    EXPECT_EQ(commitFor(NX_SOURCE_DIR, "git"), nxSourceCommit());
    EXPECT_EQ(fs::last_write_time(header), written - std::chrono::hours(1)) << "the header was written again";
}

TEST_F(NxHubdOperationTest, VersionHelpAndUsageErrors)
{
    NxHubProcess version({"--version"}, m_dir + "/version.err");
    EXPECT_EQ(version.waitExit(), std::optional<int>(0));
    // The version names the commit the build is made from.
    EXPECT_EQ(version.out(), "nxhubd " NX_VERSION " (commit " + nxSourceCommit() + ")\n");
    NxHubProcess help({"--help"}, m_dir + "/help.err");
    EXPECT_EQ(help.waitExit(), std::optional<int>(0));
    for (const char* option : {"--config FILE", "--init", "--version"})
        EXPECT_NE(help.out().find(option), std::string::npos) << option;
    // -h is the short form, as nxinstall takes it.
    NxHubProcess shortHelp({"-h"}, m_dir + "/short-help.err");
    EXPECT_EQ(shortHelp.waitExit(), std::optional<int>(0));
    EXPECT_EQ(shortHelp.out(), help.out());
    for (const auto& wrong : std::vector<std::vector<std::string>>{{"--bogus"}, {"--config"}, {"extra"}}) {
        SCOPED_TRACE(wrong[0]);
        NxHubProcess hub(wrong, m_dir + "/wrong.err");
        EXPECT_EQ(hub.waitExit(), std::optional<int>(2));
        expectOneLine(hub.err(), "(see 'nxhubd --help')");
    }
}

} // namespace
