// The Hubnode's description in a response, on a real domain database and
// configuration: complete for a user who administers the Hubnode, without
// any database access value for anyone else, and the Hubnode names read into
// the request cache.
#include <fstream>

#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::HubnodeInfo;
using NXInstallManager::MongoDBInfo;
using NXInstallManager::SQLServerInfo;

// makeRequest turns Admin and InstallerOnly into the ids of the two users made in SetUp, and
// writes no user at all for None. The numeric values 0, 1 and 2 also appear in the trace number of
// the first test.
enum class User { Admin, InstallerOnly, None };

// Sets up two users who differ only in the capability they hold on the same Hubnode, and the three
// access values in stored form. configure then writes and loads a configuration, makeRequest
// builds the matching request, and each test runs a processor on the two.
class ClientProcessorHubnodeInfoTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        m_admin = createUser("admin1", "admin-pw-1");
        m_installer = createUser("inst1", "inst-pw-2");
        // Both grants name Hubnode 2, which is also the nOrbisId written by configure and the
        // APP_Client row the tests read. If one of these ids changes, the others must follow.
        grant(m_admin, NX_CAP_ADMINISTRATION, NX_SEC_ENTITY_HUBNODE, 2);
        grant(m_installer, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_HUBNODE, 2);
        // The configuration gets what stored() returns, not the literal. The first test searches
        // the response for these same three literals, so they must be changed in both places
        // together.
        m_sqlAccess = stored("sql-secret-1");
        m_execAccess = stored("exec-secret-2");
        m_mongoAccess = stored("mongo-secret-3");
    }

    // The configuration with a [Database] section of the given lines.
    void configure(const std::string& database)
    {
        // The same path is used on every call. Opening it for output truncates it, so a test that
        // loops over configurations replaces the previous one and no key of an earlier case
        // lingers.
        const std::string config = m_dir + "/hub2.conf";
        // The stream is a temporary and is destroyed at the end of this statement. The file is
        // therefore flushed and closed before LoadConfiguration reads it; a named stream would
        // need an explicit close here.
        std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" NX_BINARY_DIR "\nsLogDirectory="
                              << m_logDir << "\n[Hubnode]\nsHostName=hub.example\nnOrbisId=2\nnOemId=7\n"
                              << "sOemName=Example OEM\n[Database]\nsInstance=hub.db\n"
                              << database;
        std::string error;
        // A fatal assertion returns from the function it stands in, which is why configure has to
        // return void.
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    }

    // The [Database] lines with nothing left out; sInstance is not among them because configure
    // writes it itself. The text is built from the stored values, so it can only be used after
    // SetUp.
    std::string fullDatabase()
    {
        return "pAccess=" + m_sqlAccess + "\npExecAccess=" + m_execAccess +
               "\nsMongoInstance=docs\npMongoAccess=" + m_mongoAccess + "\nnMongoPort=27017\n";
    }

    // User and origin are set independently, so a test can pair a privileged id with an origin
    // that does not vouch for it. The caller owns the request and must keep it alive longer than
    // the processor, which receives only a raw pointer.
    std::unique_ptr<ClientSetup> makeRequest(User user, CNMessageOrigin origin)
    {
        auto request = nxcachetest::request("operationType=\"2\" requestType=\"1\"", {}, origin);
        // An id of 0 stands for no user: the branch below is skipped and the request keeps no user
        // id, rather than carrying a user with id 0.
        const int id = user == User::Admin ? m_admin : user == User::InstallerOnly ? m_installer : 0;
        if (id)
            request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
                ->setint64(NxEntities::UserEntity::userId, id);
        return request;
    }

    // Filled by SetUp. The initial 0 is the value makeRequest takes for no user, so an id that was
    // never assigned would give a request without a user.
    int m_admin = 0;
    int m_installer = 0;
    std::string m_sqlAccess, m_execAccess, m_mongoAccess;
};

// GetHubnodeInfo succeeds in all five cases, because leaving out the database information is not a
// failure. OEM, version and client data are checked before the branch on connectionInfo and so are
// due to everyone; only the database parts depend on user and origin.
TEST_F(ClientProcessorHubnodeInfoTest, DatabaseInformationOnlyForAnEstablishedHubnodeAdministrator)
{
    configure(fullDatabase());
    // connectionInfo tells whether both database parts, SQL and document database, are expected;
    // they come and go together.
    struct Case {
        User user;
        CNMessageOrigin origin;
        bool connectionInfo;
    };
    // The three Admin rows carry the same user id and differ only in origin, while the last two
    // rows keep the Internal origin and change the user. Each refusal thus has one cause: the
    // origin in the third row, the missing administration right in the last two.
    const Case cases[] = {
        {User::Admin, CNMessageOrigin::Internal, true},          {User::Admin, CNMessageOrigin::LocalPeer, true},
        {User::Admin, CNMessageOrigin::RemotePeer, false}, // a stated id is no identity
        {User::InstallerOnly, CNMessageOrigin::Internal, false}, {User::None, CNMessageOrigin::Internal, false},
    };
    for (const Case& c : cases) {
        // The user is the tens digit: InstallerOnly has the value 1, so its trace is 10 plus the
        // value of the origin.
        SCOPED_TRACE(static_cast<int>(c.user) * 10 + static_cast<int>(c.origin));
        auto request = makeRequest(c.user, c.origin);
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        processor.SetOperationType(NXInstallManager::GET_CLIENT_CONFIG);
        // The test takes ownership of the response, yet the processor goes on writing into the
        // same object. It has to be fetched before GetHubnodeInfo and kept until the last check.
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        ASSERT_TRUE(processor.GetHubnodeInfo());
        auto* info = response->getObjectAccessor<HubnodeInfo>(ClientSetup::hubnodeInfo, false);
        ASSERT_NE(info, nullptr);
        const auto* oem = info->getObjectAccessor(HubnodeInfo::oemInfo);
        ASSERT_NE(oem, nullptr);
        // 7 and "Example OEM" are the nOemId and sOemName that configure wrote into the [Hubnode]
        // section.
        EXPECT_EQ(oem->getint64(NXInstallManager::OEMInfo::oemId), 7);
        EXPECT_EQ(oem->getstring(NXInstallManager::OEMInfo::oemName), "Example OEM");
        const auto* version = info->getObjectAccessor(HubnodeInfo::version);
        ASSERT_NE(version, nullptr);
        const auto* release = version->getObjectAccessor(App::VersionInfo::release);
        ASSERT_NE(release, nullptr);
        // The release id, release string and build string do not come from the text configure
        // writes; they are pinned here and need an update when the expected version changes.
        EXPECT_EQ(release->getint64(NxEntities::ReleaseEntity::releaseId), 16);
        EXPECT_EQ(release->getstring(NxEntities::ReleaseEntity::releaseString), "11.0.0");
        EXPECT_EQ(version->getstring(App::VersionInfo::buildString), "BUILD80");
        const auto* client = info->getObjectAccessor(HubnodeInfo::hubnodeClient);
        ASSERT_NE(client, nullptr);
        // The expected names are read from row 2 at run time, so the check does not depend on what
        // the test database calls its Hubnode client.
        EXPECT_EQ(client->getstring(NxEntities::ClientEntity::clientName),
                  text("SELECT name FROM APP_Client WHERE id = 2"));
        EXPECT_EQ(client->getstring(NxEntities::ClientEntity::hostName),
                  text("SELECT net_hostname FROM APP_Client WHERE id = 2"));

        std::string xml;
        ASSERT_EQ(response->serialize(xml), 0);
        // The parts must be absent altogether; present but blank parts would fail here. The
        // continue then skips the checks that dereference them.
        if (!c.connectionInfo) {
            EXPECT_FALSE(info->isSet(HubnodeInfo::sqlInfo));
            EXPECT_FALSE(info->isSet(HubnodeInfo::documentDbInfo));
            continue;
        }
        const auto* sql = info->getObjectAccessor(HubnodeInfo::sqlInfo);
        const auto* mongo = info->getObjectAccessor(HubnodeInfo::documentDbInfo);
        ASSERT_NE(sql, nullptr);
        ASSERT_NE(mongo, nullptr);
        // The instance name comes from the sInstance line that configure adds, not from
        // fullDatabase.
        EXPECT_EQ(sql->getstring(SQLServerInfo::instanceName), "hub.db");
        // Only presence is asked for; the test does not require the value to equal m_sqlAccess.
        // That it is not the plain text is checked by the search through the XML below.
        EXPECT_FALSE(sql->getstring(SQLServerInfo::pAccess).empty());
        EXPECT_FALSE(sql->getstring(SQLServerInfo::pExecAccess).empty());
        EXPECT_EQ(mongo->getstring(MongoDBInfo::instanceName), "docs");
        EXPECT_FALSE(mongo->getstring(MongoDBInfo::pAccess).empty());
        // The configuration key is nMongoPort, but the response holds the port as a string.
        EXPECT_EQ(mongo->getstring(MongoDBInfo::port), "27017");
        // The values stay encrypted: no plain text anywhere in the response.
        for (const char* plain : {"sql-secret-1", "exec-secret-2", "mongo-secret-3"})
            EXPECT_EQ(xml.find(plain), std::string::npos);
        // The response, once dumped to a log, masks them.
        m_secrets.push_back(sql->getstring(SQLServerInfo::pAccess));
        m_secrets.push_back(mongo->getstring(MongoDBInfo::pAccess));
        NXKelLog log("NxInstallMgr");
        // Reached only in the two cases with database information, as the others have left at the
        // continue. The values must be in m_secrets by the time the dump is examined.
        log.LogXML("test", response.get(), NX_LOG_INFO, NX_XML_RESPONSE);
    }
}

// Runs as Admin with the Internal origin, the pairing that gets database information in the test
// above. A part missing here is therefore due to the configuration and not to the rights of the
// user.
TEST_F(ClientProcessorHubnodeInfoTest, MissingConfigurationValues)
{
    // result is what GetHubnodeInfo returns. The two flags are separate from it, because a part
    // can be left out while the call still succeeds.
    struct Case {
        const char* name;
        std::string database;
        bool result;
        bool sqlWritten;
        bool mongoWritten;
    };
    // The same lines as fullDatabase without nMongoPort, so the missing port alone explains why
    // the document database part is not written.
    const std::string noPort = "pAccess=" + m_sqlAccess + "\npExecAccess=" + m_execAccess +
                               "\nsMongoInstance=docs\npMongoAccess=" + m_mongoAccess + "\n";
    // An empty pAccess is not the same as an absent one: the first case succeeds, while "no
    // access" fails and writes no SQL part. A missing pExecAccess is tolerated. An incomplete
    // document database setting drops that part but leaves the result true.
    const Case cases[] = {
        {"embedded database: empty access values", "pAccess=\npExecAccess=\n", true, true, false},
        {"no document database port", noPort, true, true, false},
        {"no exec access", "pAccess=" + m_sqlAccess + "\n", true, true, false},
        {"no access", "pExecAccess=" + m_execAccess + "\n", false, false, false},
        {"plain text access is not passed on", "pAccess=plain-text\n", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.database);
        auto request = makeRequest(User::Admin, CNMessageOrigin::Internal);
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        EXPECT_EQ(processor.GetHubnodeInfo(), c.result);
        auto* info = response->getObjectAccessor<HubnodeInfo>(ClientSetup::hubnodeInfo, false);
        // The description itself must exist even in the two cases where the call returns false.
        ASSERT_NE(info, nullptr);
        const auto* sql = info->getObjectAccessor(HubnodeInfo::sqlInfo);
        // A null part and a part without an instance name both count as not written. The null test
        // has to come first, as the lookup may find nothing.
        EXPECT_EQ(sql && sql->isSet(SQLServerInfo::instanceName), c.sqlWritten);
        const auto* mongo = info->getObjectAccessor(HubnodeInfo::documentDbInfo);
        EXPECT_EQ(mongo && mongo->isSet(MongoDBInfo::instanceName), c.mongoWritten);
        EXPECT_FALSE(response->isSet(ClientSetup::error)); // no request-level error for these
    }
}

// Contrasts with the cases above, where the result can be false while the response carries no
// error of its own.
TEST_F(ClientProcessorHubnodeInfoTest, UnreadableOemIdentityIsARequestLevelError)
{
    configure(fullDatabase());
    auto request = makeRequest(User::Admin, CNMessageOrigin::Internal);
    NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
    std::unique_ptr<ClientSetup> response(processor.GetResponseData());
    // Armed only after the processor is built, so the fault meets GetHubnodeInfo and not the
    // construction. It stays armed until the end of the test.
    NxFaultInjection::ScopedArm arm(NXPI_OP_GET_OEM_ID, 9);
    EXPECT_FALSE(processor.GetHubnodeInfo());
    const auto* error = response->getObjectAccessor(ClientSetup::error);
    ASSERT_NE(error, nullptr);
    // The injected 9 does not reach the response as its code; the client sees this fixed code with
    // level 2 and a fixed text.
    EXPECT_EQ(error->getint64(NXInstallManager::KELError::errorCode), 0x40002ec);
    EXPECT_EQ(error->getint64(NXInstallManager::KELError::errorLevel), 2);
    EXPECT_EQ(error->getstring(NXInstallManager::KELError::errorString),
              "The OEM information of the Hubnode could not be read.");
}

// Four stages on one request and one database row, each with a new processor. Their order matters:
// the row is first intact, then loses its host name, then is deleted. The results are 0 for a row
// found, 100 for none and 1000 for a failed read.
TEST_F(ClientProcessorHubnodeInfoTest, HubnodeNamesFromTheDatabase)
{
    configure(fullDatabase());
    auto request = makeRequest(User::None, CNMessageOrigin::Internal);
    {
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        EXPECT_EQ(processor.GetHNHostNameFromDB(), 0);
        EXPECT_EQ(NXCache::GetHubnodeName(), text("SELECT net_hostname FROM APP_Client WHERE id = 2"));
        EXPECT_EQ(NXCache::GetHubnodeClientName(), text("SELECT name FROM APP_Client WHERE id = 2"));
        EXPECT_EQ(processor.GetCache().GetHubnodeGUID(), text("SELECT GUID FROM APP_Client WHERE id = 2"));
    }
    // A Hubnode client without a host name keeps the cached name.
    NXCache::SetHubnodeName("kept.example");
    // The name set just before replaces the one the first stage left in the cache, so the check
    // below recognises a value that did not come from the row.
    exec("UPDATE APP_Client SET net_hostname = '' WHERE id = 2");
    {
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        EXPECT_EQ(processor.GetHNHostNameFromDB(), 0);
        // The lookup still returned 0: an empty host name counts as a row found, it just does not
        // overwrite the cache.
        EXPECT_EQ(NXCache::GetHubnodeName(), "kept.example");
        // Its description in a response cannot be completed.
        EXPECT_FALSE(processor.GetHubnodeInfo());
    }
    // No Hubnode client at all: nothing found, nothing failed.
    exec("DELETE FROM APP_Client WHERE id = 2");
    {
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        EXPECT_EQ(processor.GetHNHostNameFromDB(), 100);
        EXPECT_EQ(processor.GetCache().GetHubnodeGUID(), "");
    }
    // A failed read ends it with 1000.
    {
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        // The row is already deleted, so without the fault this call would return 100 as in the
        // stage before. The 1000 can only come from the failed lookup.
        NxFaultInjection::ScopedArm arm(NXAM_OP_CLIENT_LOOKUP, 7003);
        EXPECT_EQ(processor.GetHNHostNameFromDB(), 1000);
    }
}

} // namespace
