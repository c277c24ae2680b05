// nxhubd with the install-manager library as it is built, driven by nxinstall
// as a person would: a new client registered over the local socket, server
// queries, and file uploads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "support/NxHubProcess.h"
#include "support/NxInstallToolRun.h"
#include "support/TempDirTest.h"

namespace {

// Starts a real hub process on a fresh configuration for each test, drives it with the nxinstall
// tool, and judges the outcome from the tool's exit code, its output, the files stored and the
// rows in the domain database. SetUp must finish first: it writes the configuration, waits until
// the hub listens, and only then builds the connection arguments that the tests append to their
// commands. Requests and uploads go over the local socket, server queries over TCP. TearDown stops
// the hub, so each test also checks a clean exit.
class NxHubdServingTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        std::filesystem::create_directories(m_dir + "/var");
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before the hub is started on it. Port 0 lets the system choose a free port, and the 4096
        // byte upload limit is what the upload test exceeds.
        std::ofstream(m_dir + "/var/hub.conf")
            << "[Platform]\nsInstance = Instance001\n[Network]\nnTcpPort = 0\nnMaxUploadSize = "
               "4096\n[Database]\nsInstance = hub.db\npAccess =\n"
            << "[Hubnode]\nnOrbisId = 2\nsClientName = hub\nsHostName = hub.example\n";
        m_hub = std::make_unique<NxHubProcess>(std::vector<std::string>{"--config", m_dir + "/var/hub.conf", "--init"},
                                               m_dir + "/nxhubd.err");
        // A failure here ends SetUp, and the test body is then skipped, but TearDown still runs.
        ASSERT_TRUE(m_hub->waitListening()) << m_hub->out() << m_hub->err();
        // The port was chosen at start, so it can be read only after the wait above. The leading
        // space lets the text be appended directly to a command.
        m_tcp = " --server 127.0.0.1:" + std::to_string(m_hub->port) + " --ca-file " + m_dir +
                "/var/certs/domain-ca.pem --timeout 60";
        m_local = " --socket " + m_dir + "/var/socket/nxhub.sock --timeout 60";
    }

    void TearDown() override
    {
        // The pointer is still null if SetUp ended before the process was made.
        if (m_hub) {
            m_hub->signal(SIGTERM);
            EXPECT_EQ(m_hub->waitExit(), std::optional<int>(0)) << m_hub->err();
        }
        TempDirTest::TearDown();
    }

    ToolRun nxinstall(const std::string& arguments) { return runNxInstall(m_dir, arguments); }

    // Returns the first column of the first row, or -1 when the database cannot be opened, the
    // statement does not compile or no row comes back. A failed query therefore cannot pass for a
    // count of 0.
    long long count(const std::string& sql)
    {
        sqlite3* db = nullptr;
        long long result = -1;
        // Read-only access cannot create a missing database or change the one the running hub
        // uses.
        if (sqlite3_open_v2((m_dir + "/var/hub.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW)
                result = sqlite3_column_int64(statement, 0);
            sqlite3_finalize(statement);
        }
        // SQLite usually hands out a handle even when opening fails, so it is closed on both
        // paths; closing null does nothing.
        sqlite3_close(db);
        return result;
    }

    std::unique_ptr<NxHubProcess> m_hub;
    std::string m_tcp;
    std::string m_local;
};

TEST_F(NxHubdServingTest, AnIncompleteInstallRequestIsRefusedAndWritesNothing)
{
    // An install entry without the client's operating system cannot be
    // validated: the service answers with the operation's error and records
    // nothing of the client.
    const std::string request = writeFile(
        "install.xml", "<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"1\">"
                       "<clients><clientInfo><client><clientEntity clientName=\"e2e-client\" hostName=\"e2e.example\"/>"
                       "</client></clientInfo>"
                       "<components><packages packageId=\"1002\"/></components></clients>"
                       "</NXInstallManager_ClientSetup>");
    ToolRun sent = nxinstall("send " + request + m_local);
    // The request went through the service and came back answered.
    ASSERT_NE(sent.out.find("<NXInstallManager_ClientSetup"), std::string::npos) << sent.out << sent.err;
    EXPECT_EQ(sent.exitCode, 1) << sent.out << sent.err;
    // Refused by the validation of the request, before any client work.
    EXPECT_NE(sent.out.find("errorCode=\"-1\""), std::string::npos) << sent.out;
    EXPECT_EQ(count("SELECT count(*) FROM APP_Client WHERE name = 'e2e-client'"), 0) << sent.out;
}

TEST_F(NxHubdServingTest, TheExampleInstallRegistersANewClientOnAFreshDomain)
{
    // A fresh domain starts with the product catalogue: the file-system
    // package installs on it without any row written by hand.
    EXPECT_EQ(count("SELECT count(*) FROM kelPackageMap WHERE kelPackageID = 1 AND appTypeId = 33"),
              count("SELECT count(*) FROM kelOperatingSystem WHERE osType = 'Windows'"));
    EXPECT_GT(count("SELECT count(*) FROM kelPackageMap WHERE kelPackageID = 1002 AND appTypeId = 29"), 0);

    ToolRun sent = nxinstall("send " NX_SOURCE_DIR "/data/examples/install-new-client.xml" + m_local);
    ASSERT_NE(sent.out.find("<NXInstallManager_ClientSetup"), std::string::npos) << sent.out << sent.err;
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_NE(sent.out.find("errorCode=\"0\""), std::string::npos) << sent.out;

    // Used as a scalar subquery. If the client is missing it yields NULL, which equals nothing, so
    // the counts below come out as 0 and their checks fail.
    const std::string client = "(SELECT id FROM APP_Client WHERE name = 'new-client')";
    EXPECT_EQ(count("SELECT count(*) FROM APP_Client WHERE name = 'new-client' AND net_hostname = "
                    "'new-client.example'"),
              1);
    EXPECT_GT(count("SELECT count(*) FROM APP_ClientProp WHERE clientId = " + client), 0);
    // The file system's agent, with its instance, backup set and subclient.
    EXPECT_EQ(count("SELECT count(*) FROM APP_STXName WHERE appTypeId = 33 AND clientId = " + client), 1);
    EXPECT_GT(count("SELECT count(*) FROM APP_InstanceName WHERE appTypeId = 33 AND clientId = " + client), 0);
    // Subclients carry no client id in this query; they are reached through their backup set and
    // its instance.
    EXPECT_GT(count("SELECT count(*) FROM APP_Subclient s JOIN APP_BackupSetName b ON b.id = s.backupSetId "
                    "JOIN APP_InstanceName i ON i.id = b.instanceId WHERE i.clientId = " +
                    client),
              0);
    // The request is kept as the client's record.
    EXPECT_GT(count("SELECT count(*) FROM KelXMLRequest WHERE kind = " + client), 0);
}

TEST_F(NxHubdServingTest, ServerQueries)
{
    // Exit code 1 goes with an answer that carries an error, 2 with a command the tool itself
    // rejects.
    const struct {
        const char* name;
        std::string arguments;
        int exitCode;
        std::string says; // on stdout, or on stderr for a failure of the tool
    } cases[] = {
        {"version", "query version", 0, "hubnodeVersion=\"11\""},
        {"client names", "query client-names --host localhost", 0, "clientName=\"hubnode\""},
        {"unknown client", "query os --client nobody", 1, "errorCode=\"-1\""},
        {"hubnode rename", "query rename-host --client hubnode --host other.example", 1, "errorCode=\"-1\""},
        {"unknown kind", "query colour", 2, "unknown query kind 'colour'"},
        {"missing argument", "query os", 2, "query os needs --client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = nxinstall(c.arguments + m_tcp);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        // With exit code 2 the message is looked for on stderr, otherwise in the answer on stdout.
        EXPECT_NE((c.exitCode == 2 ? run.err : run.out).find(c.says), std::string::npos) << run.out << run.err;
    }
}

TEST_F(NxHubdServingTest, UploadsAreStoredUnderTheirBaseName)
{
    const std::string file = writeFile("notes.txt", "uploaded text");
    // 5000 bytes is 904 over the configured limit of 4096.
    const std::string big = writeFile("big.bin", std::string(5000, 'b'));
    // The order matters: the first case stores notes.txt, so the second finds that name taken and
    // gets notes.txt.1.
    const struct {
        const char* name;
        std::string arguments;
        int exitCode;
        std::string says;
    } cases[] = {
        {"plain", "upload " + file, 0, "notes.txt\n"},
        {"existing", "upload " + file + " --name notes.txt", 0, "notes.txt.1\n"},
        {"hidden", "upload " + file + " --name .bashrc", 1, "hidden"},
        {"too large", "upload " + big, 1, "over the upload limit of 4096 bytes"},
        {"no such file", "upload " + m_dir + "/none.txt", 1, "cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = nxinstall(c.arguments + m_local);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(run.out, c.says);
        } else {
            // The first newline must also be the last character. Empty output would pass too,
            // since both sides wrap to the same value, so the next check is what demands a
            // message.
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
    }
    // Both copies are read back to show that the second upload did not overwrite or alter the
    // first.
    EXPECT_EQ(slurpFile(m_dir + "/var/upload/notes.txt"), "uploaded text");
    EXPECT_EQ(slurpFile(m_dir + "/var/upload/notes.txt.1"), "uploaded text");
}

} // namespace
