// The media-agent package handler through the application processor on a
// real domain database: an install that adds the host row, records the
// index-cache location and attaches the user groups (the organization's
// authcode never reaching a log), the read back, the index-cache cases, the
// upgrade refusals, the host-row cases, and the de-configuration with each
// of its refusals (nothing removed) and its success (the scheduled events
// stay deleted).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXMediaAgent.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/mm/ArchiveManagerHN.h"
#include "platform/mm/ErrorTrans.h"
#include "platform/mm/NXMMDBLibInfo.h"
#include "platform/mm/NXMMDBMediaAgent.h"
#include "platform/mm/NXMMDBScmInfo.h"
#include "tests/support/NXApplicationRunSupport.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXPackageHandlerTestSupport.h"

using namespace nxcachetest;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;
using NXInstallManager::MediaAgent;

namespace {

constexpr int kMediaAgentAppType = 1002;
// The request flag of a client's own install.
constexpr const char* kClientInstallFlag = "requestFlags=\"16777216\"";

// A case names only the fields it changes; the defaults describe a client install with packages
// for client 5. Tests fill it with designated initialisers, which C++ accepts only in declaration
// order, so moving a field here breaks the build of the tests that use it.
struct RunSpec {
    int operation = NXInstallManager::INSTALL_CLIENT;
    // The text is pasted into the request as it stands, without escaping, so a value placed here
    // must already be valid XML. An empty string leaves the package as the only component.
    std::string components = {}; // XML inside <components> after the package
    std::string top = {};        // XML inside the request before <clients>
    std::string attributes = {}; // further attributes of the request
    int requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
    // Goes only into the run entry; the XML names the client as ma01 and carries no id. Zero is
    // used for a client that has no record when the processor is initialised.
    unsigned long clientId = 5;
    // Also goes only into the run entry. An upgrade is therefore simulated by these flags and not
    // by anything in the request text.
    int upgradeFlags = 0;
};

// Each test follows the same course: start builds the processor, rows are added to describe the
// state found, a fault may be armed, and then the install or de-configuration phases run and the
// tables, log and client error are checked.
class MediaAgentHandlerTest : public NXPackageHandlerTest {
public:
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        // Client 5 is the ma01 that start names, and the map row ties package 51 to application
        // type 1002. The rows inserted with OR IGNORE may already exist; the other two inserts
        // expect that they don't. Package 302 serves the association case of the de-configuration
        // refusals.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'ma01', 'ma01.example.test', 1);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (1002, 'Media Agent');"
             "INSERT OR IGNORE INTO kelPackage (id, name) VALUES (302, 'Windows Kestrane');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (51, 0, 1002);");
    }

    // Starts a run of a request with one entry for ma01 naming the
    // media-agent package, and builds and initialises its processor. Log
    // lines are counted from after the initialisation.
    NXInstallManagerApplicationProcessor& start(const RunSpec& run)
    {
        // The blank before the further attributes is part of the literal, so a caller passes them
        // without a leading space. The client is identified by its name alone.
        const std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(run.operation) +
                                "\" requestType=\"" + std::to_string(run.requestType) + "\" localeId=\"0\" " +
                                run.attributes + ">" + run.top +
                                "<clients><clientInfo><client><clientEntity clientName=\"ma01\"/></client>"
                                "</clientInfo><components><packages packageId=\"51\" packageName=\"Media Agent\"/>" +
                                run.components + "</components></clients></NXInstallManager_ClientSetup>";
        // The operation and request type are given twice, here and in the XML, from the same
        // RunSpec, so the entry and the request can't disagree. The client id and upgrade flags
        // exist only here.
        NXPackageRunEntry entry;
        entry.operation = run.operation;
        entry.requestType = run.requestType;
        entry.clientId = static_cast<int>(run.clientId);
        entry.clientName = "ma01";
        entry.upgradeFlags = run.upgradeFlags;
        NXInstallManagerApplicationProcessor& processor = startEntry(xml, entry);
        // Taken anew at each start, so in the tests that loop over cases an expected count of one
        // line concerns the current case and not the ones before it.
        m_logStart = logLines().size();
        return processor;
    }
    // Call it only after start, since it reads the processor. It looks at the first application
    // object alone and gives null both for an empty list and for a first object of another type,
    // so tests assert on it before using it.
    NXMediaAgent* handler()
    {
        const auto& objects = m_processor->GetApplicationObjects();
        return objects.empty() ? nullptr : dynamic_cast<NXMediaAgent*>(objects.front());
    }

    // The media agent as installed before the run: its package row, its host
    // row, a storage setting, an index-cache location and a scheduled event.
    void installedBefore()
    {
        // The tests call installedBefore after start, so these rows appear when the processor has
        // already been initialised and are seen only by the phases that run later.
        sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 51)");
        sql("INSERT INTO MM_MediaAgent (clientId, status) VALUES (5, 1)");
        sql("INSERT INTO MM_ScmInfo (clientId, attrName, attrVal) VALUES (5, 'Chunk Size', '4096')");
        // The upgrade test requests the path /new, so finding /old/cache afterwards shows that
        // this row was not overwritten.
        sql("INSERT INTO MM_IndexCache (clientId, path, account) VALUES (5, '/old/cache', 'corp/old')");
        // The deleted column is left to its default. The refusal test counts this event with
        // deleted = 0, and the successful de-configuration expects it with deleted = 1.
        sql("INSERT INTO SCH_ClientEvent (clientId, name, kind, appTypeId) VALUES (5, 'Index backup', 'Backup', 1002)");
    }
};

// ---- Install and read back --------------------------------------------------------

TEST_F(MediaAgentHandlerTest, InstallRecordsTheMediaAgentAttachesGroupsAndReadsItBack)
{
    const std::string authcode = "ORG-7731-QX";
    m_secrets.push_back(authcode);
    // The returned id is used twice, in the group membership below and in the user element of the
    // request; the two must match for group 10 to be attached.
    const int alice = createUser("alice", "alice-password");
    // Four groups separate the two ways of being chosen. Group 10 has alice as a member and group
    // 11 belongs to company 3, whose authcode the request carries. Group 12 belongs to another
    // company and group 13 has neither link, so exactly 10 and 11 are expected.
    exec("INSERT INTO APP_Company (id, name, authcode) VALUES (3, 'Acme', '" + stored(authcode) + "'), (4, 'Other', '" +
         stored("OTHER-CODE-1") +
         "');"
         "INSERT INTO SEC_UserGroup (id, name, companyId) VALUES (10, 'alice team', 0), (11, 'acme admins', 3), "
         "(12, 'other admins', 4), (13, 'unrelated', 0);"
         "INSERT INTO SEC_UserGroupMember (groupId, userId) VALUES (10, " +
         std::to_string(alice) + ");");
    // The request must carry the password in its stored form; the table refuses a plain one, as
    // the write-failure test shows.
    const std::string password = stored("index-cache-secret");

    struct Case {
        const char* what;
        // The number is also the one expected in the log text, so changing 19 here means changing
        // the message checked below.
        int attachFault;    // armed for the group attachment, 0 none
        const char* groups; // attached afterwards
    } const cases[] = {
        {"groups of the user and of the organization", 0, "10,11"},
        {"a failed attachment is a soft error", 19, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start(
            {.components = "<mediaAgent><indexCacheLocation path=\"/opt/ma/ic\"><userAccount userName=\"svc\" "
                           "domainName=\"corp\" password=\"" +
                           password + "\"/></indexCacheLocation></mediaAgent>",
             .top = "<user userId=\"" + std::to_string(alice) + "\"/><organization authcode=\"" + authcode + "\"/>",
             .attributes = kClientInstallFlag});
        ASSERT_NE(handler(), nullptr) << "the factory builds the media-agent handler";
        EXPECT_TRUE(m_cache->IsMediaAgent());
        // The result is kept in a named variable so that it lives to the end of the loop body and
        // covers the install. As an unnamed temporary it would be gone before InstallApplications
        // ran.
        const auto arm = armed(c.attachFault ? NXIM_OP_ATTACH_MA_USER_GROUPS : nullptr, c.attachFault);
        // Asserted for both cases: a failed group attachment must neither fail the install nor
        // leave a client error behind, only a log line.
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        EXPECT_EQ(clientError(), 0);

        EXPECT_EQ(count("MM_MediaAgent WHERE clientId = 5"), 1);
        // The account is kept as one string made of domain and user: domainName corp and userName
        // svc become corp/svc.
        EXPECT_EQ(value("SELECT path || '|' || account FROM MM_IndexCache WHERE clientId = 5"), "/opt/ma/ic|corp/svc");
        EXPECT_EQ(value("SELECT password FROM MM_IndexCache WHERE clientId = 5"), password);
        // The inner query sorts the ids so that the joined text is predictable, giving 10,11. With
        // no rows group_concat yields NULL, which has to come back from value as an empty string
        // for the failed attachment.
        EXPECT_EQ(value("SELECT group_concat(groupId) FROM (SELECT groupId FROM MM_MediaAgentUserGroup "
                        "WHERE clientId = 5 ORDER BY groupId)"),
                  c.groups);
        EXPECT_EQ(countNew("AttachUserGroups failed. Error [19]. Treat this is soft error."), c.attachFault ? 1 : 0);
        // No application object and no activity-control row for a media agent.
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5"), 0);
        EXPECT_EQ(count("JM_AgentActivityControl WHERE clientId = 5"), 0);

        // The read back gives the location and its account.
        Components response;
        // Reads through the same processor after the install, into an empty response, so what is
        // found below can't come from the request XML.
        ASSERT_TRUE(drivers.RetrieveApplicationConfiguration(&response)) << drivers.GetErrorString();
        auto* node = response.getObjectAccessor<MediaAgent>(Components::mediaAgent, false);
        ASSERT_NE(node, nullptr);
        auto* location = node->getObjectAccessor<App::FilePath>(MediaAgent::indexCacheLocation, false);
        ASSERT_NE(location, nullptr);
        EXPECT_EQ(location->getstring(App::FilePath::path), "/opt/ma/ic");
        auto* account = location->getObjectAccessor<Common::UserPassword>(App::FilePath::userAccount, false);
        ASSERT_NE(account, nullptr);
        // The single stored value corp/svc has to come back split into its two parts, user svc and
        // domain corp.
        EXPECT_EQ(account->getstring(Common::UserPassword::userName), "svc");
        EXPECT_EQ(account->getstring(Common::UserPassword::domainName), "corp");
        EXPECT_EQ(account->getpstringobject(Common::UserPassword::password).str(), password);
        EXPECT_EQ(logs().find(authcode), std::string::npos) << "the authcode reached a log";
    }
}

// A validation error does not fail the install. The cases with an error text still expect
// InstallApplications to succeed, and what differs is whether the MM_IndexCache row is written.
TEST_F(MediaAgentHandlerTest, IndexCacheLocationIsWrittenOnlyFromAValidatedPathOfAnInstall)
{
    const std::string password = stored("cache-password");
    // The outcomes turn on the path. A non-empty path replaces the whole row, so /ic without a
    // usable account also wipes the old corp/old and gives /ic||. An empty path leaves a stored
    // row alone, yet creates a row of empty fields, ||, when there was none. An upgrade keeps the
    // stored row even though a valid path was sent.
    struct Case {
        const char* what;
        RunSpec run;
        bool storedBefore;     // a location was recorded before the run
        const char* location;  // path|account|password afterwards, "" none
        const char* errorText; // of the handler after validation
    } const cases[] = {
        {"installer without a media-agent node: validation fails, the stored location stays",
         {},
         true,
         "/old/cache|corp/old|",
         "MediaAgent node is missing in the xml"},
        {"installer without an index-cache node",
         {.components = "<mediaAgent/>"},
         true,
         "/old/cache|corp/old|",
         "Index cache dir is not set"},
        {"console for a new client: the filled empty path starts an empty record",
         {.requestType = NXInstallManager::RequestType_PRE_DECLARE_CLIENT, .clientId = 0},
         false,
         "||",
         "Invalid values for Index cache dir"},
        {"an empty path never replaces a stored location",
         {.components = "<mediaAgent><indexCacheLocation path=\"\"/></mediaAgent>"},
         true,
         "/old/cache|corp/old|",
         "Invalid values for Index cache dir"},
        {"an account without a password is no account",
         {.components = "<mediaAgent><indexCacheLocation path=\"/ic\"><userAccount userName=\"svc\"/>"
                        "</indexCacheLocation></mediaAgent>"},
         true,
         "/ic||",
         ""},
        {"an account without a domain",
         {.components = "<mediaAgent><indexCacheLocation path=\"/ic\"><userAccount userName=\"svc\" password=\"" +
                        password + "\"/></indexCacheLocation></mediaAgent>"},
         false,
         "",
         ""},
        {"an upgrade asked for by the request keeps the stored location",
         {.components = "<mediaAgent><indexCacheLocation path=\"/new\"/></mediaAgent>",
          .upgradeFlags = CLIENT_UPGRADE_REQUESTED},
         true,
         "/old/cache|corp/old|",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start(c.run);
        ASSERT_NE(handler(), nullptr);
        // Read before InstallApplications, so the text comes from the validation done while start
        // initialised the processor.
        EXPECT_STREQ(handler()->GetErrorString(), c.errorText);
        if (c.run.clientId == 0) {
            // The client record is made between the validation and the install.
            m_cache->SetClientId(5);
        }
        // Inserted after the validation and before the install. The insert names no password,
        // which is why the kept row is expected to end in an empty third field.
        if (c.storedBefore)
            sql("INSERT INTO MM_IndexCache (clientId, path, account) VALUES (5, '/old/cache', 'corp/old')");
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        // An empty location in the table stands for the one row that holds the password. That
        // value is known only at run time, so the expected text /ic|svc|password is put together
        // here.
        const std::string expected = *c.location ? c.location : "/ic|svc|" + password;
        // In SQL, joining with a NULL column makes the whole result NULL. A result such as /ic||
        // therefore also shows that account and password are empty strings and not NULL.
        EXPECT_EQ(value("SELECT path || '|' || account || '|' || password FROM MM_IndexCache WHERE clientId = 5"),
                  expected);
    }
}

// Unlike a failed group attachment, a failed write of the index cache fails the install and
// records a client error.
TEST_F(MediaAgentHandlerTest, IndexCacheWriteFailureRecordsItsMessage)
{
    // A password that is not in its stored form is refused by the table.
    auto& drivers = start({.components = "<mediaAgent><indexCacheLocation path=\"/ic\"><userAccount userName=\"svc\" "
                                         "password=\"not-stored\"/></indexCacheLocation></mediaAgent>"});
    m_secrets.push_back("not-stored");
    EXPECT_FALSE(drivers.InstallApplications());
    EXPECT_EQ(clientError(), static_cast<long long>(NX_MSG_MA_INDEX_CACHE_FAILED));
    // Two different numbers are involved: the log line carries the library's error code, while the
    // client error checked above is the message id chosen for the user.
    EXPECT_EQ(countNew("UpdateMediaAgentIndexCache failed. Error [" + std::to_string(NX_MA_INDEX_CACHE_NOT_SET) + "]"),
              1);
    // The refused password must not leave a row with only the path and the account.
    EXPECT_EQ(count("MM_IndexCache WHERE clientId = 5"), 0);
}

// ---- Upgrade checks -------------------------------------------------------------------

TEST_F(MediaAgentHandlerTest, UpgradeToANewerReleaseIsRefusedWhatTheStorageWouldNotSurvive)
{
    // An upgrade request to a newer release or build.
    constexpr int kNewer = CLIENT_UPGRADE_NEWER | CLIENT_UPGRADE_REQUESTED;
    // Each refusal has its own message, and a client that fails both location checks gets a
    // combined one rather than the first found. The last two cases must pass: one has harmless
    // paths and a library of another type, the other has real obstacles but lacks the
    // newer-release flag, so they are not looked at.
    struct Case {
        const char* what;
        int upgradeFlags;
        // The paths fix what counts as inside the installation directory /opt/nx/. Both
        // /opt/nx/ddb and /opt/nx itself are inside, but /opt/nx2/ddb is not, although it starts
        // with the same letters. In the Windows form, letter case and slash direction don't
        // matter: c:/program files/nx/MP1 lies in C:\Program Files\NX.
        std::vector<std::string> rows; // SQL run before the install
        const char* fault;             // armed operation, or null
        long long message;             // recorded error, 0 none
        bool installed;
    } const cases[] = {
        {"an optical library",
         kNewer,
         {"INSERT INTO MM_Library (id, name, libraryType) VALUES (1, 'jukebox', 3)",
          "INSERT INTO MM_LibraryMediaAgent (libraryId, clientId) VALUES (1, 5)"},
         nullptr,
         NX_MSG_MA_OPTICAL_LIBRARY,
         false},
        {"a deduplication database in the installation directory",
         kNewer,
         {"INSERT INTO MM_MediaAgentPath (clientId, kind, path) VALUES (5, 1, '/opt/nx/ddb')"},
         nullptr,
         NX_MSG_MA_DDB_IN_BASE,
         false},
        {"a mount path in the installation directory (Windows form)",
         kNewer,
         {"UPDATE APP_ClientProp SET attrVal = 'C:\\Program Files\\NX' WHERE clientId = 5 AND attrName = "
          "'Install Directory'",
          "INSERT INTO MM_MediaAgentPath (clientId, kind, path) VALUES (5, 2, 'c:/program files/nx/MP1')"},
         nullptr,
         NX_MSG_MA_MOUNT_PATH_IN_BASE,
         false},
        {"both",
         kNewer,
         {"INSERT INTO MM_MediaAgentPath (clientId, kind, path) VALUES (5, 1, '/opt/nx'), (5, 2, '/opt/nx/mp')"},
         nullptr,
         NX_MSG_MA_DDB_AND_MOUNT_PATH_IN_BASE,
         false},
        {"the base check fails", kNewer, {}, NXMM_OP_DDB_OR_MP_IN_BASE, NX_MSG_MA_BASE_CHECK_FAILED, false},
        {"the optical-library query fails: the phase's own message",
         kNewer,
         {},
         NXMM_OP_OPTICAL_LIBRARY,
         NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED,
         false},
        {"paths beside the installation directory",
         kNewer,
         {"INSERT INTO MM_MediaAgentPath (clientId, kind, path) VALUES (5, 1, '/opt/nx2/ddb'), (5, 2, '/data/mp')",
          "INSERT INTO MM_Library (id, name, libraryType) VALUES (1, 'tape', 1)",
          "INSERT INTO MM_LibraryMediaAgent (libraryId, clientId) VALUES (1, 5)"},
         nullptr,
         0,
         true},
        {"no newer release or build: no check",
         CLIENT_UPGRADE_REQUESTED,
         {"INSERT INTO MM_Library (id, name, libraryType) VALUES (1, 'jukebox', 3)",
          "INSERT INTO MM_LibraryMediaAgent (libraryId, clientId) VALUES (1, 5)",
          "INSERT INTO MM_MediaAgentPath (clientId, kind, path) VALUES (5, 1, '/opt/nx/ddb')"},
         nullptr,
         0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start({.components = "<mediaAgent><indexCacheLocation path=\"/new\"/></mediaAgent>",
                               .upgradeFlags = c.upgradeFlags});
        installedBefore();
        // The trailing slash is deliberate test data: the case with the path /opt/nx must still
        // match. This row has to be inserted before the rows of the case, because the Windows case
        // updates it.
        sql("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (5, 'Install Directory', '/opt/nx/')");
        for (const std::string& row : c.rows)
            sql(row);
        const auto arm = armed(c.fault, 5);
        EXPECT_EQ(drivers.InstallApplications(), c.installed) << clientErrorText();
        EXPECT_EQ(clientError(), c.message);
        // The handler logs its refusal line only when it has found the reason itself. When the
        // optical-library query fails, the general message of the phase is recorded instead and no
        // such line is expected.
        const bool refusedByHandler = c.message != 0 && c.message != NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED;
        EXPECT_EQ(countNew("MA (ma01/5) cannot be upgraded: "), refusedByHandler ? 1 : 0);
        // A refused upgrade changed nothing.
        EXPECT_EQ(value("SELECT path FROM MM_IndexCache WHERE clientId = 5"), "/old/cache");
    }
}

TEST_F(MediaAgentHandlerTest, UpgradeRecordsTheAgentRelease)
{
    auto& drivers = start({.upgradeFlags = CLIENT_UPGRADE_NEWER | CLIENT_UPGRADE_REQUESTED});
    installedBefore();
    // The release is kept as a property of the agent's APP_STXName row, and installedBefore adds
    // no such row. Without this insert the query below would have nothing to join to.
    sql("INSERT INTO APP_STXName (clientId, appTypeId) VALUES (5, 1002)");
    ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
    EXPECT_EQ(value("SELECT p.attrVal FROM APP_AgentProp p JOIN APP_STXName s ON s.id = p.componentNameId "
                    "WHERE s.clientId = 5 AND s.appTypeId = 1002 AND p.attrName = 'Release Id'"),
              "16");
}

// ---- Host row -------------------------------------------------------------------------

TEST_F(MediaAgentHandlerTest, HostRowIsAddedAtInstallAndRemovedAtDeconfigurationOnlyWhenNeeded)
{
    // The package row in kelInstalledPackages decides whether the client counts as a media agent,
    // not the MM_MediaAgent row. The first case has only the package row and the add is skipped,
    // leaving 0 host rows; the fourth has only the host row and the delete is skipped, leaving 1.
    struct Case {
        const char* what;
        RunSpec run;
        std::vector<std::string> rows; // SQL run before the phases
        const char* fault;
        bool succeeds;
        long long hostRows; // MM_MediaAgent rows of client 5 afterwards
        const char* logged;
        long long message;
    } const cases[] = {
        {"install of a recorded media agent adds no second row",
         {},
         {"INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 51)"},
         nullptr,
         true,
         0,
         "MA [5] is already in DB. Skip AddHost",
         0},
        {"a row already there counts as added",
         {},
         {"INSERT INTO MM_MediaAgent (clientId) VALUES (5)"},
         nullptr,
         true,
         1,
         "Added/Deleted MMHOST entry successfully",
         0},
        {"a modify neither adds nor deletes",
         {.operation = NXInstallManager::MODIFY_CLIENT,
          .requestType = NXInstallManager::RequestType_PRE_DECLARE_CLIENT},
         {},
         nullptr,
         true,
         0,
         "For MediaAgent, successfully passed ExecuteMiscDBActivityPhase",
         0},
        {"de-configuration of a client that is no media agent deletes nothing",
         {.operation = NXInstallManager::DECONFIGURE_PACKAGES},
         {"INSERT INTO MM_MediaAgent (clientId) VALUES (5)"},
         nullptr,
         true,
         1,
         "Client [5] is not MA. Skip DeleteHost",
         0},
        {"a failed add records the media-management text",
         {},
         {},
         NXMM_OP_ADD_HOST,
         false,
         0,
         "PopulateMMHostTbl failed. Error [7]",
         NX_MSG_MA_HOST_ROW_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start(c.run);
        for (const std::string& row : c.rows)
            sql(row);
        // The code 7 appears again in the expected log text and in the text lookup below, so the
        // three must change together.
        const auto arm = armed(c.fault, 7);
        // Everything except a de-configuration goes through InstallApplications, including the
        // modify case.
        const bool install = c.run.operation != NXInstallManager::DECONFIGURE_PACKAGES;
        EXPECT_EQ(install ? drivers.InstallApplications() : drivers.DeConfigureApplications(), c.succeeds)
            << clientErrorText();
        EXPECT_EQ(count("MM_MediaAgent WHERE clientId = 5"), c.hostRows);
        EXPECT_EQ(countNew(c.logged), 1);
        EXPECT_EQ(clientError(), c.message);
        // The recorded id is the handler's own message, but the text must be that of the
        // media-management error. The expected text is therefore built the same way: error 7 is
        // translated to its event id and then to localised text. The buffer starts zeroed, so it
        // is a valid string even if nothing is written.
        if (c.message != 0) {
            char text[256] = {};
            EvGetLocText(static_cast<unsigned long>(ErrorTrans::getEvEventErrorCodeID(7)), text, sizeof text, 0);
            EXPECT_EQ(clientErrorText(), text);
        }
    }
}

// ---- De-configuration -----------------------------------------------------------------

TEST_F(MediaAgentHandlerTest, DeconfigurationStopsAtTheFirstObstacleAndRemovesNothing)
{
    // The obstacles are checked in the order association, storage policy, library, index server.
    // Three cases prove it by adding an obstacle that comes later: with both a storage pool and a
    // library present, the storage-policy message is expected. A check that can't be carried out
    // also refuses the de-configuration.
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        const char* fault;
        // The two failed storage checks have messages of their own, apart from those for an
        // obstacle that was found. A failed index-server lookup gets the general uninstall
        // message.
        long long message;
    } const cases[] = {
        {"associations need the agent",
         {"INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (1002, 'Association Check Needed', '1')",
          "INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 302)",
          "INSERT INTO APP_KTAssociation (clientId, appTypeId) VALUES (5, 1002)",
          "INSERT INTO APP_ArchGroup (id, name) VALUES (20, 'pool')",
          "INSERT INTO MMStoragePoolMediaAgent (storagePoolId, clientId) VALUES (20, 5)"},
         nullptr,
         NXInstallManagerApplication::NX_MSG_DECONFIG_REFUSED},
        {"a storage policy writes to it (libraries too)",
         {"INSERT INTO APP_ArchGroup (id, name) VALUES (20, 'pool')",
          "INSERT INTO MMStoragePoolMediaAgent (storagePoolId, clientId) VALUES (20, 5)",
          "INSERT INTO MM_Library (id, name) VALUES (1, 'tape')",
          "INSERT INTO MM_LibraryMediaAgent (libraryId, clientId) VALUES (1, 5)"},
         nullptr,
         NX_MSG_MA_STORAGE_POLICIES_IN_USE},
        {"the storage policies cannot be checked", {}, NXMM_OP_MEDIA_AGENT_FREE, NX_MSG_MA_STORAGE_POLICY_CHECK_FAILED},
        {"a library uses it (an index server too)",
         {"INSERT INTO MM_Library (id, name) VALUES (1, 'tape')",
          "INSERT INTO MM_LibraryMediaAgent (libraryId, clientId) VALUES (1, 5)",
          "INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 263)"},
         nullptr,
         NX_MSG_MA_LIBRARIES_CONFIGURED},
        {"the libraries cannot be checked", {}, NXMM_OP_MEDIA_AGENT_INFO, NX_MSG_MA_LIBRARY_CHECK_FAILED},
        {"an index server is enabled",
         {"INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 263)"},
         nullptr,
         NX_MSG_MA_INDEX_SERVER_ENABLED},
        {"the index server cannot be looked up: the driver's message",
         {},
         NXIM_OP_ENTITY_ENABLED,
         NX_MSG_PACKAGE_UNINSTALL_NOT_ALLOWED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start({.operation = NXInstallManager::DECONFIGURE_PACKAGES});
        installedBefore();
        for (const std::string& row : c.rows)
            sql(row);
        const auto arm = armed(c.fault, 9);
        EXPECT_FALSE(drivers.DeConfigureApplications());
        EXPECT_EQ(clientError(), c.message) << clientErrorText();
        // The four counts cover the separate things a de-configuration takes away: the host row,
        // the storage settings, the scheduled events and the package record. Any of them missing
        // would mean that removal began before all the checks had passed.
        EXPECT_EQ(count("MM_MediaAgent WHERE clientId = 5"), 1);
        EXPECT_EQ(count("MM_ScmInfo WHERE clientId = 5"), 1);
        EXPECT_EQ(count("SCH_ClientEvent WHERE clientId = 5 AND deleted = 0"), 1);
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5 AND kelPackageID = 51"), 1);
    }
}

TEST_F(MediaAgentHandlerTest, DeconfigurationRemovesTheHostRowAndSettingsAndKeepsItsEventsDeleted)
{
    auto& drivers = start({.operation = NXInstallManager::DECONFIGURE_PACKAGES});
    installedBefore();
    // What no longer holds the media agent: a deleted storage policy and a
    // library association that is switched off.
    sql("INSERT INTO APP_ArchGroup (id, name, deleted) VALUES (20, 'old pool', 1)");
    // The same link without the deleted mark on its policy is refused in the test above; only the
    // state of the policy differs.
    sql("INSERT INTO MMStoragePoolMediaAgent (storagePoolId, clientId) VALUES (20, 5)");
    sql("INSERT INTO MM_Library (id, name) VALUES (1, 'tape')");
    // Here enabled is set to 0 explicitly. With the column left to its default, the same
    // association blocks the de-configuration.
    sql("INSERT INTO MM_LibraryMediaAgent (libraryId, clientId, enabled) VALUES (1, 5, 0)");
    ASSERT_TRUE(drivers.DeConfigureApplications()) << clientErrorText();
    EXPECT_EQ(clientError(), 0);
    EXPECT_EQ(countNew("Media Agent requirements are satisfied."), 1);
    EXPECT_EQ(count("MM_MediaAgent WHERE clientId = 5"), 0);
    EXPECT_EQ(count("MM_ScmInfo WHERE clientId = 5"), 0);
    // Removed by the uninstall and not brought back by the media agent's own
    // steps.
    EXPECT_EQ(count("SCH_ClientEvent WHERE clientId = 5 AND deleted = 1"), 1);
    // Events are marked and not erased, so the row is still there with deleted = 1. Counting both
    // values shows that no live copy was added beside the marked one.
    EXPECT_EQ(count("SCH_ClientEvent WHERE clientId = 5 AND deleted = 0"), 0);
}

TEST_F(MediaAgentHandlerTest, DeconfigurationClearsTheInstalledStateFromRelease16AndDeconfiguresNoApplication)
{
    struct Case {
        const char* what;
        int release;
        std::string attributes;
        const char* fault;
        bool succeeds;
        long long message;
        // The mark starts at 1 in every case. It becomes 0 only when the release is 16 and the
        // property can be written; at release 15 it stays 1 although the de-configuration
        // succeeds.
        const char* installed; // the client's installed mark afterwards
    } const cases[] = {
        {"release 16: the installed state is cleared", 16, "", nullptr, true, 0, "0"},
        {"a remote client's request: the same, after its index server", 16, "remoteClient=\"1\"", nullptr, true, 0,
         "0"},
        {"release 15 keeps no installed state in the client's settings", 15, "", nullptr, true, 0, "1"},
        {"the installed state cannot be cleared", 16, "", NXAM_OP_CLIENT_PROP_SET, false,
         NXInstallManagerApplication::NX_MSG_APP_CLIENT_PROPS_FAILED, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start({.operation = NXInstallManager::DECONFIGURE_PACKAGES, .attributes = c.attributes});
        // Set after start, so it takes the place of whatever release the initialisation left in
        // the cache and must come before the phases run.
        m_cache->SetClientReleaseId(c.release);
        installedBefore();
        // An agent whose installed state the client's settings keep, and an
        // application row that the media agent's de-configuration leaves.
        sql("INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (1002, 'Dummy Application Type', '1')");
        // The attribute name ends in the application type, so 1002 here has to match the type in
        // the two neighbouring rows.
        sql("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (5, 'Installed Apptype 1002', '1')");
        sql("INSERT INTO APP_STXName (clientId, appTypeId) VALUES (5, 1002)");
        const auto arm = armed(c.fault, 4);
        EXPECT_EQ(drivers.DeConfigureApplications(), c.succeeds) << clientErrorText();
        EXPECT_EQ(clientError(), c.message) << clientErrorText();
        EXPECT_EQ(
            value("SELECT attrVal FROM APP_ClientProp WHERE clientId = 5 AND attrName = 'Installed Apptype 1002'"),
            c.installed);
        // The application row must survive with status 0 in every case, whether or not the
        // de-configuration succeeded.
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 1002 AND status = 0"), 1);
        // The host row goes only when the phases after it ran.
        EXPECT_EQ(count("MM_MediaAgent WHERE clientId = 5"), c.succeeds ? 0 : 1);
    }
}

// Removing the storage settings belongs to the same phase as the host row, so its failure is
// reported under the host-row message.
TEST_F(MediaAgentHandlerTest, StorageSettingsThatCannotBeRemovedFailTheUninstallPhase)
{
    auto& drivers = start({.operation = NXInstallManager::DECONFIGURE_PACKAGES});
    installedBefore();
    NxFaultInjection::ScopedArm arm(NXMM_OP_DELETE_SCM_INFO, 3);
    EXPECT_FALSE(drivers.DeConfigureApplications());
    EXPECT_EQ(clientError(), static_cast<long long>(NX_MSG_MA_HOST_ROW_FAILED));
    // The log shows the library's own code for settings that were not deleted, not the armed value
    // 3, in contrast to the host-row test, where the armed 7 itself appears.
    EXPECT_EQ(countNew("UpdateMMScmInfoTable failed. Error [" + std::to_string(NX_MA_SCM_INFO_NOT_DELETED) + "]"), 1);
}

} // namespace
