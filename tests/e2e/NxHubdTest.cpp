// nxhubd as a process: its first start and a later one, serving sessions
// over loopback and its local socket, the session cap, and its stop.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/config/NXPlatformInfo.h"
#include "platform/net/CNxNetworkListener.h"
#include "support/NXNetTestSupport.h"
#include "support/NxHubProcess.h"
#include "support/NxInstallToolRun.h"
#include "support/NxWaitFor.h"
#include "support/TempDirTest.h"

namespace {

using namespace nettest;

// The job id of a request that the test library holds until the test lets
// it finish (tests/support/hublib).
constexpr std::int64_t kHoldJobId = 1000000;

class NxHubdTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        configPath = m_dir + "/var/hub.conf";
    }

    // A configuration that serves through the test library on a free port.
    void writeServingConfig(const std::string& network = "")
    {
        std::filesystem::create_directories(m_dir + "/var");
        std::ofstream(configPath) << "[Network]\nnTcpPort = 0\nnPlainTcp = 1\n"
                                  << network << "\n[Host]\nsLibrary = " NX_TEST_HANDLER_LIB "\n";
    }

    std::unique_ptr<NxHubProcess> start(const std::vector<std::string>& extra = {})
    {
        // A domain is made where none is yet, as make run does.
        std::vector<std::string> arguments{"--config", configPath, "--init"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<NxHubProcess>(arguments, m_dir + "/nxhubd.err");
    }
    std::unique_ptr<NxHubProcess> startServing()
    {
        auto hub = start();
        EXPECT_TRUE(hub->waitListening()) << hub->out() << hub->err();
        return hub;
    }

    static void expectStopsCleanly(NxHubProcess& hub)
    {
        hub.signal(SIGTERM);
        EXPECT_EQ(hub.waitExit(), std::optional<int>(0)) << hub.err();
        EXPECT_NE(hub.out().find("Stopped"), std::string::npos) << hub.out();
    }

    std::string var(const std::string& name) const { return m_dir + "/var/" + name; }
    static unsigned modeOf(const std::string& path)
    {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
    }
    ToolRun send(std::int64_t jobId, const std::string& target)
    {
        std::string text;
        makeRequest(jobId).serialize(text);
        return runNxInstall(m_dir, "send " + writeFile("request.xml", text) + target + " --timeout 30");
    }

    std::string configPath;
};

// One text of the domain database.
std::string queryText(const std::string& database, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

TEST_F(NxHubdTest, FirstStartCreatesItsFilesAndALaterStartReusesThem)
{
    // The first start, with the library as it is built (asked to make a new
    // domain away from the default path): everything is made and it serves
    // on its defaults, unless another process holds the default port; then
    // the start ends in one line that says so.
    auto first = start();
    if (first->waitListening()) {
        EXPECT_NE(first->out().find("Listening on TCP 127.0.0.1:8410"), std::string::npos) << first->out();
        expectStopsCleanly(*first);
    } else {
        ASSERT_EQ(first->waitExit(), std::optional<int>(1));
        const std::string err = first->err();
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
        EXPECT_NE(err.find("cannot listen on 127.0.0.1:8410"), std::string::npos) << err;
    }

    const struct {
        std::string path;
        unsigned mode;
    } made[] = {
        {configPath, S_IFREG | 0600},     {var("domain.key"), S_IFREG | 0600}, {var("hub.db"), S_IFREG | 0600},
        {var("log"), S_IFDIR | 0750},     {var("run"), S_IFDIR | 0700},        {var("admin.password"), S_IFREG | 0600},
        {m_dir + "/var", S_IFDIR | 0750},
    };
    for (const auto& m : made)
        EXPECT_EQ(modeOf(m.path), m.mode) << m.path;
    EXPECT_TRUE(std::filesystem::exists(var("log/nxhubd.log")));
    // The defaults: loopback only, the embedded database under var/.
    std::string error;
    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(configPath, error)) << error;
    EXPECT_EQ(NXNetSettings::FromConfiguration().tcpAddress, "127.0.0.1");
    std::string instance, access = "unset";
    EXPECT_TRUE(NXPlatformInfo::getString("Database", "sInstance", instance));
    EXPECT_EQ(instance, "hub.db");
    EXPECT_TRUE(NXPlatformInfo::getString("Database", "pAccess", access));
    EXPECT_EQ(access, "");
    const std::string guid = queryText(var("hub.db"), "SELECT GUID FROM APP_Client WHERE id = 2");
    EXPECT_FALSE(guid.empty()) << "seed rows";
    const std::string key = slurpFile(var("domain.key"));

    // The administrator account: made with the administration capability on
    // this Hubnode; its generated password is in the private file, which the
    // output names, and the password itself appears in no output or log.
    std::string password = slurpFile(var("admin.password"));
    ASSERT_FALSE(password.empty());
    password.pop_back();
    EXPECT_EQ(password.size(), 32u);
    EXPECT_EQ(queryText(var("hub.db"), "SELECT c.capability || ':' || c.entityType || ':' || c.entityId"
                                       " FROM SEC_UserCapability c JOIN SEC_User u ON u.id = c.userId"
                                       " WHERE u.login = 'admin'"),
              "1:1:2");
    EXPECT_NE(
        first->out().find("Created the administrator account 'admin'; its password is in " + var("admin.password")),
        std::string::npos)
        << first->out();
    EXPECT_EQ(first->out().find(password), std::string::npos);
    EXPECT_EQ(slurpFile(var("log/nxhubd.log")).find(password), std::string::npos);
    // The product catalogue came with the first-start setup.
    const std::string mapRows = queryText(var("hub.db"), "SELECT count(*) FROM kelPackageMap");
    EXPECT_NE(mapRows, "0");
    EXPECT_NE(first->out().find("Loaded the product catalogue"), std::string::npos) << first->out();

    // The operator points it at a library with a handler and a free port;
    // the next start keeps the key and the database and serves.
    std::string config = slurpFile(configPath);
    const std::string port = "nTcpPort = 8410";
    ASSERT_NE(config.find(port), std::string::npos) << config;
    config.replace(config.find(port), port.size(), "nTcpPort = 0");
    // The default configuration has a [Host] section of its own.
    const std::string host = "[Host]\n";
    ASSERT_NE(config.find(host), std::string::npos) << config;
    config.insert(config.find(host) + host.size(), "sLibrary = " NX_TEST_HANDLER_LIB "\n");
    std::ofstream(configPath) << config;
    auto second = startServing();
    ASSERT_NE(second->port, 0u);
    EXPECT_EQ(modeOf(var("socket/nxhub.sock")), S_IFSOCK | 0660u);
    EXPECT_EQ(modeOf(var("socket")), S_IFDIR | 0750u) << "the group may enter the socket's directory";
    EXPECT_EQ(modeOf(var("run")), S_IFDIR | 0700u) << "the named mutexes stay private";
    EXPECT_EQ(slurpFile(var("domain.key")), key);
    EXPECT_EQ(queryText(var("hub.db"), "SELECT GUID FROM APP_Client WHERE id = 2"), guid);
    EXPECT_EQ(second->out().find("Wrote the configuration"), std::string::npos);
    EXPECT_EQ(second->out().find("Created the administrator account"), std::string::npos) << "made once";
    EXPECT_EQ(second->out().find("Loaded the product catalogue"), std::string::npos) << "loaded once";
    EXPECT_EQ(queryText(var("hub.db"), "SELECT count(*) FROM kelPackageMap"), mapRows);
    EXPECT_EQ(slurpFile(var("admin.password")), password + "\n");

    for (const std::string& target :
         {" --server 127.0.0.1:" + std::to_string(second->port) + " --ca-file " + var("certs/domain-ca.pem"),
          " --socket " + var("socket/nxhub.sock")}) {
        ToolRun sent = send(77, target);
        EXPECT_EQ(sent.exitCode, 0) << target << sent.err;
        EXPECT_NE(sent.out.find("jobId=\"77\""), std::string::npos) << sent.out;
        EXPECT_NE(sent.out.find("errorCode=\"0\""), std::string::npos) << sent.out;
    }
    expectStopsCleanly(*second);
    EXPECT_FALSE(std::filesystem::exists(var("socket/nxhub.sock")));
}

TEST_F(NxHubdTest, StopWaitsForRunningRequestsAndEndsIdleSessions)
{
    writeServingConfig();
    auto hub = startServing();
    std::vector<Client> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(Client::tcp(hub->port));
        idle.push_back(Client::local(var("socket/nxhub.sock")));
        ASSERT_TRUE(idle.back().roundTrip(i));
    }
    Client busy = Client::tcp(hub->port, std::chrono::seconds(30));
    ASSERT_TRUE(busy.roundTrip(9));
    const std::string held = m_dir + "/held";
    ClientSetup slow = makeRequest(kHoldJobId);
    slow.setstring(ClientSetup::instanceName, held);
    ASSERT_TRUE(busy.send(slow));
    ASSERT_TRUE(nxWaitUntil([&] { return std::filesystem::exists(held + ".running"); })) << "the request runs";

    hub->signal(SIGTERM);
    // No new sessions, and the idle ones end, while the request runs.
    EXPECT_TRUE(nxWaitUntil([&] {
        std::string error;
        return CNxNetwork::ConnectTcp("127.0.0.1", hub->port, NXNetLimits{}, error) == nullptr;
    }));
    for (Client& client : idle)
        EXPECT_EQ(client.receive(), nullptr);
    EXPECT_TRUE(hub->running());
    std::ofstream(held + ".finish") << "finish\n";
    auto answer = busy.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->getint64(ClientSetup::jobId), kHoldJobId);
    EXPECT_EQ(errorCodeOf(*answer), 0);
    EXPECT_EQ(hub->waitExit(), std::optional<int>(0)) << hub->err();
}

TEST_F(NxHubdTest, SessionsBeyondTheCapWaitForOneToEnd)
{
    writeServingConfig("nMaxTcpSessions = 2\n");
    auto hub = startServing();
    auto first = std::make_unique<Client>(Client::tcp(hub->port));
    Client second = Client::tcp(hub->port);
    ASSERT_TRUE(first->roundTrip(1));
    ASSERT_TRUE(second.roundTrip(2));

    std::string text;
    makeRequest(3).serialize(text);
    RawSocket third = RawSocket::tcp(hub->port);
    ASSERT_TRUE(third.connected());
    ASSERT_TRUE(third.write(frameBytes(ClientSetup::classId, text)));
    EXPECT_FALSE(third.readableWithin(std::chrono::milliseconds(700))) << "served beyond the cap";
    EXPECT_TRUE(Client::local(var("socket/nxhub.sock")).roundTrip(5)) << "the local socket has its own cap";

    first.reset();
    std::uint32_t type = 0;
    std::string payload;
    ASSERT_TRUE(third.readFrame(type, payload, std::chrono::seconds(10)));
    EXPECT_EQ(type, ClientSetup::classId);
    EXPECT_NE(payload.find("jobId=\"3\""), std::string::npos) << payload;
    EXPECT_TRUE(second.roundTrip(4));
    expectStopsCleanly(*hub);
}

// With its defaults, a flood of idle TCP connections neither takes the
// operators' local socket nor every TCP session.
TEST_F(NxHubdTest, LocalSocketIsServedWhileTcpIsFlooded)
{
    writeServingConfig();
    auto hub = startServing();
    std::vector<RawSocket> flood;
    for (int i = 0; i < 150; ++i)
        flood.push_back(RawSocket::tcp(hub->port));
    // The service has taken the flood in: the last connection, beyond the
    // cap per address, was turned away.
    EXPECT_TRUE(flood.back().closedWithin(kNxWaitBound));
    Client local = Client::local(var("socket/nxhub.sock"));
    EXPECT_TRUE(local.roundTrip(1));
    // Served while the flood still holds its handshakes, not once their
    // deadline had ended them.
    EXPECT_FALSE(flood.front().readableWithin(std::chrono::milliseconds(0))) << "the flood's first connection ended";
    expectStopsCleanly(*hub);
}

// SIGTERM ends a session whose peer has sent half a frame at once, rather
// than after the receive time-out.
TEST_F(NxHubdTest, StopEndsAHalfReceivedFrameAtOnce)
{
    writeServingConfig();
    auto hub = startServing();
    std::string text;
    makeRequest(8).serialize(text);
    const std::string frame = frameBytes(ClientSetup::classId, text);
    RawSocket sender = RawSocket::tcp(hub->port);
    ASSERT_TRUE(sender.write(frame.substr(0, frame.size() / 2)));
    // The service has read what came of the frame.
    ASSERT_TRUE(sender.peerReadAllWithin(std::chrono::seconds(30)));

    hub->signal(SIGTERM);
    EXPECT_EQ(hub->waitExit(std::chrono::seconds(5)), std::optional<int>(0)) << hub->err();
    EXPECT_TRUE(sender.closedWithin(std::chrono::seconds(1)));
}

// The trust model's local peers: a user of the service's group reaches the
// local socket, as the service's own user does.
TEST_F(NxHubdTest, LocalSocketIsReachableByAMemberOfTheServicesGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    ASSERT_EQ(::chmod(m_dir.c_str(), 0750), 0);
    writeServingConfig();
    ASSERT_EQ(::chmod((m_dir + "/var").c_str(), 0750), 0);
    auto hub = startServing();
    EXPECT_EQ(connectLocalAs(var("socket/nxhub.sock"), 65534, ::getegid()), 0) << "a member of the service's group";
    EXPECT_EQ(connectLocalAs(var("socket/nxhub.sock"), 65534, 65534), EACCES) << "a user outside the group";
    expectStopsCleanly(*hub);
}

TEST_F(NxHubdTest, WhatCannotStartEndsInOneLine)
{
    const struct {
        const char* name;
        std::string config;
        std::string says;
    } cases[] = {
        // A path key's error names the key and where the file sets it.
        {"no library", "[Host]\nsLibrary = " + m_dir + "/none.so\n",
         "cannot use the library " + m_dir + "/none.so (sLibrary of [Host] at " + configPath +
             ":2): it does not exist"},
        {"not a library", "[Host]\nsLibrary = " + configPath + "\n",
         "cannot load the library " + configPath + " (sLibrary of [Host] at " + configPath + ":2): "},
        {"no schema", "[Host]\nsSchemaDirectory = " + m_dir + "/none\n",
         "cannot use the schema directory " + m_dir + "/none (sSchemaDirectory of [Host] at " + configPath + ":2)"},
        {"no message catalogue", "[Host]\nsMessageCatalogue = " + m_dir + "/none.tsv\n",
         "cannot use the message catalogue " + m_dir + "/none.tsv (sMessageCatalogue of [Host] at " + configPath +
             ":2)"},
        {"no seed rows", "[Host]\nsSeedDirectory = " + m_dir + "/none\n",
         "cannot use the seed directory " + m_dir + "/none (sSeedDirectory of [Host] at " + configPath + ":2)"},
        {"address not ours",
         "[Network]\nsTcpAddress = 192.0.2.1\nnTcpPort = 0\n[Host]\nsLibrary = " NX_TEST_HANDLER_LIB "\n",
         "cannot listen on 192.0.2.1:0"},
        {"not a configuration", "[Network\n", "cannot read the configuration"},
        {"no product catalogue", "[Host]\nsProductCatalogue = " + m_dir + "/none.sql\n",
         "cannot use the product catalogue " + m_dir + "/none.sql (sProductCatalogue of [Host] at " + configPath +
             ":2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dir + "/var");
        std::filesystem::create_directories(m_dir + "/var");
        std::ofstream(configPath) << c.config;
        auto hub = start();
        EXPECT_EQ(hub->waitExit(), std::optional<int>(1));
        const std::string err = hub->err();
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find(".cpp"), std::string::npos) << "no source file: " << err;
    }
    for (const auto& wrong : std::vector<std::vector<std::string>>{{"--bogus"}, {"--config"}}) {
        NxHubProcess hub(wrong, m_dir + "/nxhubd.err");
        EXPECT_EQ(hub.waitExit(), std::optional<int>(2));
        EXPECT_NE(hub.err().find("(see 'nxhubd --help')"), std::string::npos) << hub.err();
    }
    // A kill test's pause point that names no marker file.
    NxHubProcess paused({"--config", configPath}, m_dir + "/nxhubd.err", "", {"NX_PAUSE_AT=some.point"});
    EXPECT_EQ(paused.waitExit(), std::optional<int>(2));
    EXPECT_NE(paused.err().find("expected point@marker-path"), std::string::npos) << paused.err();
}

TEST_F(NxHubdTest, TheProductCatalogueComesWithTheFirstStartSetupOrNotAtAll)
{
    // A catalogue that fails half-way leaves neither its first rows nor the
    // administrator account: the next start does the whole setup.
    writeServingConfig();
    const std::string broken = writeFile("broken.sql", "INSERT INTO APP_StxType (type, name) VALUES (29, 'x');\n"
                                                       "INSERT INTO noSuchTable VALUES (1);\n");
    std::ofstream(configPath, std::ios::app) << "sProductCatalogue = " << broken << "\n";
    auto first = start();
    EXPECT_EQ(first->waitExit(), std::optional<int>(1));
    EXPECT_NE(first->err().find("cannot load the product catalogue " + broken), std::string::npos) << first->err();
    EXPECT_EQ(queryText(var("hub.db"), "SELECT count(*) FROM APP_StxType WHERE type = 29"), "0");
    EXPECT_EQ(queryText(var("hub.db"), "SELECT count(*) FROM SEC_User"), "0");

    writeServingConfig();
    auto second = startServing();
    EXPECT_NE(second->out().find("Loaded the product catalogue"), std::string::npos) << second->out();
    EXPECT_EQ(queryText(var("hub.db"), "SELECT name FROM APP_StxType WHERE type = 29"), "Unix File System");
    EXPECT_EQ(queryText(var("hub.db"), "SELECT count(*) FROM SEC_User"), "1");
    expectStopsCleanly(*second);
}

} // namespace
