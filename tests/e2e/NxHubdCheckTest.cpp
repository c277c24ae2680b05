// nxhubd on an existing domain as an operator meets it after editing the
// configuration: mistyped directory keys, an address that is not the
// host's, `--check` before a (re)start, `--init` over a domain, and a second
// service started on a domain that is served already.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// A TCP port on 127.0.0.1 that this process listens on (another process
// than the service), for as long as it lives.
class HeldPort {
public:
    HeldPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(m_fd, 1) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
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
    // check passes and what it says.
    const std::string tcpKeys =
        "(set by sTcpAddress (" + config() + ":3) and nTcpPort (" + config() + ":2) in [Network])";
    const std::string socketKey = "(set by sLocalSocket (" + config() + ":3) in [Network])";
    const struct {
        const char* name;
        std::string network;
        int exitCode;
        std::string says;
        std::string keys; // where a refusal says the address is set
    } rows[] = {
        {"an address that does not resolve", "nTcpPort = 0\nsTcpAddress = 0.0.0.300\n", 1,
         "cannot listen on 0.0.0.300:0: ", tcpKeys},
        {"an address this host does not have", "nTcpPort = 0\nsTcpAddress = 192.0.2.77\n", 1,
         "cannot listen on 192.0.2.77:0: Cannot assign requested address", tcpKeys},
        {"a port another process holds", "nTcpPort = " + taken + "\nsTcpAddress = 127.0.0.1\n", 1,
         "cannot listen on 127.0.0.1:" + taken + ": Address already in use", tcpKeys},
        {"a wildcard over a port another process holds", "nTcpPort = " + taken + "\nsTcpAddress = 0.0.0.0\n", 1,
         "cannot listen on 0.0.0.0:" + taken + ": Address already in use", tcpKeys},
        {"a file in the place of the local socket", "nTcpPort = 0\nsLocalSocket = " + inTheWay + "\n", 1,
         "cannot create the local socket " + inTheWay + ": a file that is not a socket is in the way", socketKey},
        {"a local socket two directories down", "nTcpPort = 0\nsLocalSocket = " + m_dir + "/none/socket/s.sock\n", 1,
         "cannot create the local socket " + m_dir + "/none/socket/s.sock: No such file or directory", socketKey},
        {"the served address and port", "nTcpPort = " + served + "\nsTcpAddress = 127.0.0.1\n", 0,
         "TCP 127.0.0.1:" + served + " is held by the running nxhubd; free at its restart", ""},
        {"a wildcard over the served port", "nTcpPort = " + served + "\nsTcpAddress = 0.0.0.0\n", 0,
         "TCP 0.0.0.0:" + served + " is held by the running nxhubd; free at its restart", ""},
        {"the served local socket", "nTcpPort = 0\n", 0,
         "the local socket " + servedSocket + " is held by the running nxhubd; free at its restart", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(config()) << "[Network]\n" << row.network;
        ToolRun checked = check();
        EXPECT_EQ(checked.exitCode, row.exitCode) << checked.out << checked.err;
        if (row.exitCode == 0) {
            EXPECT_NE(checked.out.find("nxhubd: " + row.says + "\n"), std::string::npos) << checked.out;
            EXPECT_NE(checked.out.find("is good"), std::string::npos) << checked.out;
        } else {
            // The start's own words: the key, the file and the line.
            EXPECT_NE(checked.err.find(row.says), std::string::npos) << checked.err;
            EXPECT_NE(checked.err.find(row.keys), std::string::npos) << checked.err;
            EXPECT_NE(checked.err.find("cannot start a service"), std::string::npos) << checked.err;
        }
    }
    EXPECT_TRUE(hub->running());
    stop(*hub);
    EXPECT_FALSE(fs::exists(var("run/nxhubd.listen"))) << "the record goes with the service";
}

} // namespace
