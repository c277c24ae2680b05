// nxhubd on an existing domain as an operator meets it after editing the
// configuration: mistyped directory keys, an address that is not the
// host's, `--check` before a (re)start (as the domain's user or another,
// beside a service of an older version), `--init` over a domain or on a
// mistyped path beside one, and a second service started on a domain that
// is served already.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/NxHubProcess.h"
#include "support/NxHubdConfigFileTest.h"
#include "support/NxInstallToolRun.h"
#include "support/TempDirTest.h"

namespace {

namespace fs = std::filesystem;

class NxHubdCheckTest : public NxHubdConfigFileTest {
protected:
    std::unique_ptr<NxHubProcess> serve(const std::vector<std::string>& extra = {})
    {
        auto hub = start(extra);
        EXPECT_TRUE(hub->waitListening()) << hub->out() << hub->err();
        return hub;
    }
    static void stop(NxHubProcess& hub)
    {
        hub.signal(SIGTERM);
        EXPECT_EQ(hub.waitExit(), std::optional<int>(0)) << hub.err();
    }
    // The domain of a first start on a configuration that sets a free port.
    void makeDomain()
    {
        fs::create_directories(var(""));
        std::ofstream(config()) << kBase;
        auto hub = serve({"--init"});
        stop(*hub);
    }
    ToolRun check() { return runCommand(m_dir, NX_BINARY_DIR "/nxhubd --config " + config() + " --check"); }

    // Every file under var/ but the configuration (which the test writes)
    // with its size and change time: what a check must leave as it is.
    std::string listing() const
    {
        std::string out;
        for (const auto& entry : fs::recursive_directory_iterator(var(""))) {
            if (entry.path() == config())
                continue;
            out += entry.path().string();
            if (entry.is_regular_file())
                out += " " + std::to_string(entry.file_size()) + " " +
                       std::to_string(entry.last_write_time().time_since_epoch().count());
            out += "\n";
        }
        return out;
    }

    static constexpr const char* kBase = "[Network]\nnTcpPort = 0\n";
};

// A TCP port that this process listens on (another process than the
// service), for as long as it lives: on 127.0.0.1 and a free port, or at
// `address` and `wanted`.
class HeldPort {
public:
    explicit HeldPort(const char* address = "127.0.0.1", unsigned wanted = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(wanted));
        socklen_t size = sizeof at;
        if (m_fd >= 0 && ::inet_pton(AF_INET, address, &at.sin_addr) == 1 &&
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), size) == 0 && ::listen(m_fd, 1) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
            port = ntohs(at.sin_port);
    }
    ~HeldPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    unsigned port = 0;

private:
    int m_fd = -1;
};

// The domain certificate as the database holds it.
std::string domainCertificate(const std::string& database)
{
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT orbisCertificate FROM APP_OrbisCertificate WHERE orbisId = 2", -1,
                               &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

TEST_F(NxHubdCheckTest, AMistypedDirectoryIsMadeWithAWarningAndAnAddressNotOursGetsNoCertificate)
{
    makeDomain();
    const std::vector<std::string> keys = {"sLogDirectory", "sRunDirectory", "sUploadDirectory", "sPreImageDirectory",
                                           "sCertificateDirectory"};
    std::string typos = "[Platform]\n";
    for (const std::string& key : keys)
        typos += key + " = typo-" + key + "\n";
    std::ofstream(config()) << kBase << typos;

    // The check says what a start would make, and makes nothing.
    const std::string before = listing();
    ToolRun checked = check();
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(listing(), before);

    auto hub = serve();
    const std::string err = hub->err();
    int line = 4;
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const std::string says = key + " of [Platform] at " + config() + ":" + std::to_string(line++) + " names " +
                                 var("typo-" + key) + ", which did not exist: it is made now";
        EXPECT_NE(err.find("nxhubd: warning: " + says), std::string::npos) << err;
        EXPECT_NE(checked.err.find(key + " of [Platform] at "), std::string::npos) << checked.err;
        EXPECT_TRUE(fs::is_directory(var("typo-" + key)));
    }
    stop(*hub);

    // An address that is not this host's is refused before the domain
    // certificate is issued anew for it.
    std::ofstream(config()) << kBase << "sTcpAddress = 192.0.2.1\n";
    const std::string certificate = domainCertificate(var("hub.db"));
    ASSERT_FALSE(certificate.empty());
    auto refused = start();
    EXPECT_EQ(refused->waitExit(), std::optional<int>(1));
    EXPECT_NE(refused->err().find("cannot listen on 192.0.2.1:0"), std::string::npos) << refused->err();
    EXPECT_NE(refused->err().find("sTcpAddress (" + config() + ":3)"), std::string::npos) << refused->err();
    EXPECT_EQ(refused->out().find("did not name"), std::string::npos) << refused->out();
    EXPECT_EQ(domainCertificate(var("hub.db")), certificate);
}

TEST_F(NxHubdCheckTest, CheckSaysWhatItFoundOrWhatIsWrongAndWritesNothing)
{
    makeDomain();
    const std::string before = listing();
    ToolRun good = check();
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.err, "");
    EXPECT_NE(good.out.find("the domain database " + var("hub.db")), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("the configuration " + config() + " is good\n"), std::string::npos) << good.out;
    EXPECT_EQ(good.out.find("being served"), std::string::npos) << good.out;

    const struct {
        const char* name;
        std::string more;
        std::string says;
    } bad[] = {
        {"a number that is not one", "nIdleTimeout = soon\n", config() + ":3"},
        {"a mistyped schema directory", "[Host]\nsSchemaDirectory = " + m_dir + "/none\n",
         "cannot use the schema directory " + m_dir + "/none (sSchemaDirectory of [Host] at " + config() + ":4)"},
        {"a library that is not one", "[Host]\nsLibrary = " + config() + "\n",
         "cannot load the library " + config() + " (sLibrary of [Host] at " + config() + ":4)"},
        {"an address not ours", "sTcpAddress = 192.0.2.1\n", "cannot listen on 192.0.2.1:0"},
        {"a mistyped database", "[Database]\nsInstance = hub.bd\n", "sInstance of [Database] at " + config() + ":4"},
        {"a schema directory without schema files", "[Host]\nsSchemaDirectory = " + m_dir + "/empty\n",
         "with the schema files of " + m_dir + "/empty (sSchemaDirectory of [Host] at " + config() + ":4): " + m_dir +
             "/empty holds no schema files"},
        {"an empty administrator's password", "[Security]\npAdminPassword =\n",
         config() + ":4: pAdminPassword is empty: remove the line or set it"},
    };
    fs::create_directories(m_dir + "/empty");
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        std::ofstream(config()) << kBase << b.more;
        ToolRun wrong = check();
        EXPECT_EQ(wrong.exitCode, 1) << wrong.out;
        EXPECT_NE(wrong.err.find(b.says), std::string::npos) << wrong.err;
        EXPECT_NE(wrong.err.find("cannot start a service"), std::string::npos) << wrong.err;
        EXPECT_EQ(wrong.err.find(".cpp"), std::string::npos) << "no source file: " << wrong.err;
    }
    std::ofstream(config()) << kBase;
    EXPECT_EQ(listing(), before) << "a check writes nothing";
}

TEST_F(NxHubdCheckTest, ADomainFileThatOthersMayReadIsWarnedAboutAndKeepsItsMode)
{
    makeDomain();
    // (A domain key that others may read is refused, not warned about.)
    const std::vector<std::pair<std::string, std::string>> files = {{"the domain database", var("hub.db")}};
    for (const auto& [what, path] : files)
        fs::permissions(path, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);

    ToolRun checked = check();
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    auto hub = serve();
    const std::string started = hub->err();
    stop(*hub);
    for (const auto& [what, path] : files) {
        SCOPED_TRACE(path);
        const std::string says = "nxhubd: warning: " + what + " " + path +
                                 " may be read by others than the service's user and group (mode 0644";
        EXPECT_NE(checked.err.find(says), std::string::npos) << checked.err;
        EXPECT_NE(started.find(says), std::string::npos) << started;
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, static_cast<fs::perms>(0644)) << "no mode changes";
        fs::permissions(path, static_cast<fs::perms>(0600));
    }
    // Private again: nothing to say.
    ToolRun quiet = check();
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

TEST_F(NxHubdCheckTest, AServedDomainIsSaidToACheckToInitAndToASecondService)
{
    makeDomain();
    // --init over the domain makes nothing and says so.
    auto hub = serve({"--init"});
    EXPECT_NE(hub->out().find("--init made nothing: the domain of " + var("domain.key") + " is here already"),
              std::string::npos)
        << hub->out();

    ToolRun checked = check();
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_NE(checked.out.find("the domain is being served now by another nxhubd"), std::string::npos) << checked.out;

    auto second = start();
    EXPECT_EQ(second->waitExit(), std::optional<int>(1));
    const std::string err = second->err();
    EXPECT_NE(err.find("this domain is served already by another nxhubd"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_TRUE(hub->running());
    stop(*hub);

    // Once it stopped, the domain is free again.
    auto third = serve();
    stop(*third);
}

TEST_F(NxHubdCheckTest, AConfigurationFreshFromInitIsGoodAndAnEmptyAdministratorsPasswordIsRefused)
{
    // The configuration that --init writes (the default port may be held by
    // another process: the domain is made either way), on a free port.
    fs::create_directories(var(""));
    {
        auto first = start({"--init"});
        if (first->waitListening())
            stop(*first);
        else
            EXPECT_EQ(first->waitExit(), std::optional<int>(1));
    }
    std::string written = slurpFile(config());
    for (const char* empty : {"\npAccess = \n", "\npExecAccess = \n"})
        ASSERT_NE(written.find(empty), std::string::npos) << "a new configuration leaves it empty";
    const std::string port = "\nnTcpPort = 8410\n";
    ASSERT_NE(written.find(port), std::string::npos);
    written.replace(written.find(port), port.size(), "\nnTcpPort = 0\n");
    std::ofstream(config()) << written;
    ToolRun fresh = check();
    EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
    EXPECT_NE(fresh.out.find(" is good\n"), std::string::npos) << fresh.out;

    // A stored form that went missing (a recipe whose --store-secret failed)
    // is refused by the check and by the start alike.
    const std::string unset = "\n; pAdminPassword =\n";
    ASSERT_NE(written.find(unset), std::string::npos);
    written.replace(written.find(unset), unset.size(), "\npAdminPassword = \n");
    std::ofstream(config()) << written;
    const std::string says = "pAdminPassword is empty: remove the line or set it";
    ToolRun refused = check();
    EXPECT_EQ(refused.exitCode, 1) << refused.out;
    EXPECT_NE(refused.err.find(says), std::string::npos) << refused.err;
    auto started = start();
    EXPECT_EQ(started->waitExit(), std::optional<int>(1));
    EXPECT_NE(started->err().find(says), std::string::npos) << started->err();
}

TEST_F(NxHubdCheckTest, InitOnAMissingConfigurationBesideADomainWritesNothing)
{
    makeDomain();
    // A directory that holds only a domain's database counts as much.
    fs::create_directories(m_dir + "/other");
    writeFile("other/hub.db", "");
    const struct {
        std::string file;
        std::string directory;
    } rows[] = {{var("hubconf"), m_dir + "/var"}, {m_dir + "/other/hub.conf", m_dir + "/other"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string before = listing();
        // (A start that serves instead is ended when the wait is over.)
        NxHubProcess init({"--config", row.file, "--init"}, m_dir + "/init.err");
        EXPECT_EQ(init.waitExit(), std::optional<int>(1)) << init.out();
        EXPECT_EQ(init.err(),
                  "nxhubd: " + row.file + " is missing and " + row.directory +
                      " holds a domain: is the path mistyped? (--init makes a domain only where none is)\n");
        EXPECT_FALSE(fs::exists(row.file));
        EXPECT_EQ(listing(), before) << "nothing is written";
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir + "/other"), fs::directory_iterator{}), 1)
            << "nothing beside the database";
    }
}

// nxhubd run as another user than the domain's, as `setpriv` drops this
// (root) process's rights; empty: it cannot be done here.
std::string asUser(uid_t uid, gid_t gid)
{
    if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null && command -v runuser >/dev/null") != 0)
        return "";
    return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) + " --clear-groups ";
}

TEST_F(NxHubdCheckTest, AnotherUserIsToldTheSystemsReasonAndWhoseTheDomainIs)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || asUser(nobody->pw_uid, nobody->pw_gid).empty())
        GTEST_SKIP() << "needs root, setpriv, runuser and the user nobody to act as another user";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    makeDomain();
    // The modes --init gives (the test wrote the configuration itself); the
    // test's directory is open to all, as /srv is.
    fs::permissions(m_dir, static_cast<fs::perms>(0755));
    fs::permissions(var(""), static_cast<fs::perms>(0750));
    fs::permissions(config(), static_cast<fs::perms>(0600));
    const std::string secret = writeFile("chosen.password", "a chosen password\n");
    const std::string program = NX_BINARY_DIR "/nxhubd";
    const auto run = [&](const std::string& as, const std::string& option) {
        return runCommand(m_dir, as + program + " --config " + config() + " " + option, secret);
    };

    // Not the domain's user: the configuration cannot be read, and the
    // system says why (a user outside the group does not reach the file, a
    // member of the group cannot open it).
    const struct {
        const char* name;
        std::string as;
        std::string owned; // what is said to be root's
    } others[] = {{"a user outside the domain's group", asUser(uid, gid), m_dir + "/var"},
                  {"a member of the domain's group", asUser(uid, 0), config()}};
    for (const auto& other : others)
        for (const char* option : {"--check", "--store-secret"}) {
            SCOPED_TRACE(std::string(other.name) + " " + option);
            ToolRun refused = run(other.as, option);
            EXPECT_EQ(refused.exitCode, 1) << refused.out;
            EXPECT_EQ(refused.out.find("{NXPW"), std::string::npos);
            EXPECT_EQ(refused.err.find("missing"), std::string::npos) << refused.err;
            EXPECT_NE(refused.err.find("cannot read the configuration " + config() + ": Permission denied; " +
                                       other.owned +
                                       " belongs to root, not to nobody: run it as that user: runuser -u root -- " +
                                       program + " --config " + config() + " " + option),
                      std::string::npos)
                << refused.err;
        }

    // Root, on a domain that another user owns: told whose it is, not to
    // change modes; the command it is given works.
    ASSERT_EQ(std::system(("chown -R nobody: '" + var("") + "'").c_str()), 0);
    for (const char* option : {"--check", "--store-secret"}) {
        SCOPED_TRACE(std::string("root ") + option);
        ToolRun refused = run("", option);
        EXPECT_EQ(refused.exitCode, 1) << refused.out;
        const std::string hint =
            "the domain key " + var("domain.key") + " belongs to nobody, not to root: run it as that user: ";
        const std::size_t at = refused.err.find(hint);
        ASSERT_NE(at, std::string::npos) << refused.err;
        EXPECT_EQ(refused.err.find("chmod"), std::string::npos) << refused.err;
        const std::string command = refused.err.substr(at + hint.size(), refused.err.find('\n', at) - at - hint.size());
        EXPECT_EQ(command, "runuser -u nobody -- " + program + " --config " + config() + " " + option);
        ToolRun asOwner = runCommand(m_dir, command, secret);
        EXPECT_EQ(asOwner.exitCode, 0) << asOwner.err;
        EXPECT_NE(asOwner.out.find(std::string(option) == "--check" ? " is good\n" : "{NXPW"), std::string::npos)
            << asOwner.out;
    }

    // The domain's user, while another user's process (this one, root)
    // holds the domain key's lock and a port, recording nothing: it cannot
    // read that process's descriptors, so it cannot prove the port and is
    // told to stop that service, not to run as another user.
    const int key = ::open(var("domain.key").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(key, 0);
    ASSERT_EQ(::flock(key, LOCK_EX | LOCK_NB), 0);
    const HeldPort held;
    std::ofstream(config()) << "[Network]\nnTcpPort = " << held.port << "\n";
    ToolRun unproven = run(asUser(uid, gid), "--check");
    ::close(key);
    EXPECT_EQ(unproven.exitCode, 1) << unproven.out;
    EXPECT_NE(unproven.err.find("cannot listen on 127.0.0.1:" + std::to_string(held.port) + ": Address already in use"),
              std::string::npos)
        << unproven.err;
    EXPECT_NE(unproven.err.find("; a running nxhubd that records no listen set holds the domain: stop it, then check"),
              std::string::npos)
        << unproven.err;
    EXPECT_EQ(unproven.err.find("service's user"), std::string::npos) << unproven.err;
}

TEST_F(NxHubdCheckTest, AnUpgradeIsCheckedBesideTheOlderServiceAndItsStartSaysTheMigration)
{
    // The older version: the schema files but the newest, and a service that
    // records nothing of what it listens on.
    const std::string olderSchema = m_dir + "/older-schema";
    fs::create_directories(olderSchema);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(NX_SOURCE_DIR "/platform/db/schema"))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 2u);
    for (std::size_t i = 0; i + 1 < files.size(); ++i)
        fs::copy_file(files[i], olderSchema + "/" + files[i].filename().string());
    const auto number = [](const fs::path& file) { return std::to_string(std::stoll(file.filename().string())); };
    const std::string older = number(files[files.size() - 2]);
    const std::string newer = number(files.back());

    fs::create_directories(var(""));
    std::ofstream(config()) << kBase << "[Host]\nsSchemaDirectory = " << olderSchema << "\n";
    stop(*serve({"--init"}));
    auto running = serve();
    ASSERT_TRUE(fs::remove(var("run/nxhubd.listen")));

    // The new version's check, on the port the older one serves.
    const std::string port = std::to_string(running->port);
    std::ofstream(config()) << "[Network]\nnTcpPort = " << port << "\n";
    ToolRun checked = check();
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    const std::string heldBy = " is held by the running nxhubd (it records no listen set: an older version); free at "
                               "its restart\n";
    for (const std::string& held : {"TCP 127.0.0.1:" + port, "the local socket " + var("socket/nxhub.sock")})
        EXPECT_NE(checked.out.find("nxhubd: " + held + heldBy), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("schema version " + older + " (a start brings it to " + newer + ")"), std::string::npos)
        << checked.out;

    // The restart migrates and says so, on its output and in its log; the
    // next start has nothing to migrate.
    stop(*running);
    const std::string line = "migrated the domain database from schema " + older + " to " + newer +
                             "; a backup from before restores the older version";
    auto upgraded = serve();
    EXPECT_NE(upgraded->out().find("nxhubd: " + line + "\n"), std::string::npos) << upgraded->out();
    stop(*upgraded);
    EXPECT_NE(slurpFile(var("log/nxhubd.log")).find(" 0 0 " + line + "\n"), std::string::npos) << "logged at level 0";
    auto later = serve();
    EXPECT_EQ(later->out().find("migrated"), std::string::npos) << later->out();
    stop(*later);
}

TEST_F(NxHubdCheckTest, OnAServedDomainTheListenAddressIsTriedAndOnlyThePortsOfTheRunningServiceAreFree)
{
    makeDomain();
    auto hub = serve();
    ASSERT_NE(hub->port, 0u) << hub->out();
    const HeldPort other;
    ASSERT_NE(other.port, 0u);
    const std::string served = std::to_string(hub->port);
    const std::string taken = std::to_string(other.port);

    const std::string inTheWay = writeFile("not-a-socket", "");
    const std::string servedSocket = var("socket/nxhub.sock");

    // What the configuration sets below [Network] (line 2 on), whether the
    // check passes and what it says: the same whether the running service
    // recorded what it listens on or, as an older version, did not (its
    // ports are then those of the process holding the domain key's lock).
    const std::string tcpKeys =
        "(set by sTcpAddress (" + config() + ":3) and nTcpPort (" + config() + ":2) in [Network])";
    const std::string socketKey = "(set by sLocalSocket (" + config() + ":3) in [Network])";
    struct Row {
        const char* name;
        std::string network;
        int exitCode;
        std::string says;
        std::string keys; // where a refusal says the address is set
        // Another process listens on the served port at 127.0.0.2, which
        // a wildcard overlaps.
        bool beside = false;
    };
    const auto rows = [&](const std::string& heldBy) {
        return std::vector<Row>{
            {"an address that does not resolve", "nTcpPort = 0\nsTcpAddress = 0.0.0.300\n", 1,
             "cannot listen on 0.0.0.300:0: ", tcpKeys},
            {"an address this host does not have", "nTcpPort = 0\nsTcpAddress = 192.0.2.77\n", 1,
             "cannot listen on 192.0.2.77:0: Cannot assign requested address", tcpKeys},
            {"a port another process holds", "nTcpPort = " + taken + "\nsTcpAddress = 127.0.0.1\n", 1,
             "cannot listen on 127.0.0.1:" + taken + ": Address already in use", tcpKeys},
            {"a wildcard over a port another process holds", "nTcpPort = " + taken + "\nsTcpAddress = 0.0.0.0\n", 1,
             "cannot listen on 0.0.0.0:" + taken + ": Address already in use", tcpKeys},
            {"a wildcard over the served port that another process holds at another address",
             "nTcpPort = " + served + "\nsTcpAddress = 0.0.0.0\n", 1,
             "cannot listen on 0.0.0.0:" + served + ": Address already in use", tcpKeys, true},
            {"a file in the place of the local socket", "nTcpPort = 0\nsLocalSocket = " + inTheWay + "\n", 1,
             "cannot create the local socket " + inTheWay + ": a file that is not a socket is in the way", socketKey},
            {"a local socket two directories down", "nTcpPort = 0\nsLocalSocket = " + m_dir + "/none/socket/s.sock\n",
             1, "cannot create the local socket " + m_dir + "/none/socket/s.sock: No such file or directory",
             socketKey},
            {"the served address and port", "nTcpPort = " + served + "\nsTcpAddress = 127.0.0.1\n", 0,
             "TCP 127.0.0.1:" + served + " is " + heldBy + "; free at its restart", ""},
            {"a wildcard over the served port", "nTcpPort = " + served + "\nsTcpAddress = 0.0.0.0\n", 0,
             "TCP 0.0.0.0:" + served + " is " + heldBy + "; free at its restart", ""},
            {"the served local socket", "nTcpPort = 0\n", 0,
             "the local socket " + servedSocket + " is " + heldBy + "; free at its restart", ""},
        };
    };
    const auto checkRows = [&](const std::vector<Row>& table) {
        for (const Row& row : table) {
            SCOPED_TRACE(row.name);
            std::optional<HeldPort> beside;
            if (row.beside) {
                ASSERT_EQ(beside.emplace("127.0.0.2", hub->port).port, hub->port);
            }
            std::ofstream(config()) << "[Network]\n" << row.network;
            ToolRun checked = check();
            EXPECT_EQ(checked.exitCode, row.exitCode) << checked.out << checked.err;
            EXPECT_EQ(checked.err.find("service's user"), std::string::npos) << checked.err;
            if (row.exitCode == 0) {
                EXPECT_NE(checked.out.find("nxhubd: " + row.says + "\n"), std::string::npos) << checked.out;
                EXPECT_NE(checked.out.find("is good"), std::string::npos) << checked.out;
            } else {
                // The start's own words: the key, the file and the line.
                EXPECT_NE(checked.err.find(row.says), std::string::npos) << checked.err;
                EXPECT_NE(checked.err.find(row.keys), std::string::npos) << checked.err;
                EXPECT_NE(checked.err.find("cannot start a service"), std::string::npos) << checked.err;
                EXPECT_EQ(checked.err.find("stop it, then check"), std::string::npos) << checked.err;
            }
        }
    };
    {
        SCOPED_TRACE("recorded");
        checkRows(rows("held by the running nxhubd"));
    }
    {
        SCOPED_TRACE("an older version's service, which records nothing");
        ASSERT_TRUE(fs::remove(var("run/nxhubd.listen")));
        checkRows(rows("held by the running nxhubd (it records no listen set: an older version)"));
    }
    EXPECT_TRUE(hub->running());
    stop(*hub);
    EXPECT_FALSE(fs::exists(var("run/nxhubd.listen"))) << "the record goes with the service";
}

} // namespace
