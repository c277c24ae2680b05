// The snapshot packages' handlers and the NDMP remote server through the
// application processor on a real domain database: each package registers
// its snap engine (once, with its templates as the table gives them) and the
// SnapVault enabler its NDMP host; the uninstalls clean the replication
// records, remove an engine no enabler needs, and delete the NDMP host; the
// SnapVault node's defaults, checks and read back; and the NDMP remote
// server's refusal while storage policies of NAS clients depend on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXNDMPRemoteServer.h"
#include "packages/NXPackageHandlerFamily.h"
#include "packages/NXReplicationCommon.h"
#include "packages/NXSnapshotEnablers.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/CommonMessages.h"
#include "platform/mm/NXMMDBNdmpHostInfo.h"
#include "platform/replication/ReplicationMgr.h"
#include "tests/support/NXPackageHandlerTestSupport.h"

using Common::UserPassword;
using NXInstallManager::Components;
using NXInstallManager::SnapVaultEnablerInfo;

namespace {

// Application types the tests map the packages to (one per package, so that
// the enabler count of one package is not another's).
int appTypeOf(int packageId)
{
    // Tests elsewhere write the results out as numbers: 304 gives 9304 in the enabler count cases
    // and 52 gives 9052 in the NAS client rows, so a change of the offset has to be made there as
    // well.
    return 9000 + packageId;
}

// SetUp gives each package listed here its application type and package map row, so a test that
// starts a further package has to add it to this list first.
const int kPackages[] = {52, 301, 303, 304, 305, 306, 307, 706, 1107, 1115, 1116, 1117, 1351};

// The defaults describe an installer's install of package 304 on client 5. Tests name just the
// fields they change, and C++ wants those designators in the order the fields are declared, so a
// reordering here breaks the callers.
struct RunSpec {
    int packageId = 304;
    int operation = NXInstallManager::INSTALL_CLIENT;
    std::string node = {}; // XML inside <components> after the package
    bool installer = true; // an installer's request type, else a console's
    // Clients 5 to 7 have rows from SetUp. The console tests pass 0 for a client that is not
    // recorded yet.
    int clientId = 5;
    bool admitted = false; // a remote requester admitted for the client
    CNMessageOrigin origin = CNMessageOrigin::Internal;
};

// Tests work in rounds: start() opens an entry and validates its request, the test then adds rows
// or arms a fault, runs the operation on the returned processor and checks the tables. What a
// round does not commit is gone in the next one, and several tables of cases rely on that.
class SnapshotEnablerHandlerTest : public NXPackageHandlerTest {
public:
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        // The names and host names have to agree with clientName() and with the host name start()
        // puts in the cache. Operating system 1 is the osId the tests later look for on the
        // registered engines.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'sv01', 'sv01.example.test', 1), (6, 'sv02', 'sv02.example.test', 1), "
             "(7, 'sv03', 'sv03.example.test', 1), (8, 'nas01', 'nas01.example.test', 1);"
             "INSERT OR IGNORE INTO kelPackage (id, name) VALUES (302, 'Windows Kestrane')");
        // The application type may exist already and is then left as it is, while the package map
        // row is a plain insert that a duplicate would fail.
        for (int id : kPackages)
            exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (" + std::to_string(appTypeOf(id)) +
                 ", 'Package " + std::to_string(id) +
                 "');"
                 "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (" +
                 std::to_string(id) + ", 0, " + std::to_string(appTypeOf(id)) + ")");
        // The SnapVault enabler refuses a password that is not in its stored form, so the requests
        // carry this value and the host row is compared with it unchanged.
        m_password = stored("ndmp-secret");
    }

    // Valid for the clients 5 to 7: 5 gives "sv01" and 7 gives "sv03". The NAS client 8 is named
    // differently in its row, and 0 gives "sv0-4", which no client row has.
    static std::string clientName(int clientId) { return "sv0" + std::to_string(clientId - 4); }

    // Builds the request for one client and one package, opens the entry, fills the cache and
    // validates the XML. The operation itself is left to the caller, so that rows and faults can
    // be put in place between validation and the run.
    NXInstallManagerApplicationProcessor& start(const RunSpec& run)
    {
        const int requestType = run.installer ? NXInstallManager::RequestType_CLIENT_WITH_PACKAGES
                                              : NXInstallManager::RequestType_PRE_DECLARE_CLIENT;
        const std::string name = clientName(run.clientId);
        // The node is pasted in unescaped after the packages element, so it has to be well-formed
        // XML. An empty node leaves just the package.
        const std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(run.operation) +
                                "\" requestType=\"" + std::to_string(requestType) +
                                "\" localeId=\"0\"><clients><clientInfo><client><clientEntity clientName=\"" + name +
                                "\"/></client></clientInfo><components><packages packageId=\"" +
                                std::to_string(run.packageId) + "\" packageName=\"Snapshot Package\"/>" + run.node +
                                "</components></clients></NXInstallManager_ClientSetup>";
        startEntry(xml,
                   {.operation = run.operation,
                    .requestType = requestType,
                    .clientId = run.clientId,
                    .clientName = name,
                    .origin = run.origin},
                   false);
        // Host name and build reappear in the NDMP host row: for client 5 the tests expect
        // sv01.example.test and the version 11(BUILD80).
        m_cache->SetClientHostName(name + ".example.test");
        m_cache->SetPelorusBuild("BUILD80");
        if (run.admitted)
            m_cache->SetRequesterAdmittedForClient();
        // EXPECT is used because the fatal ASSERT macros need a function that returns void.
        // Validation of the request passes even when a package's own node is bad; that result is
        // kept on the application object.
        EXPECT_TRUE(m_processor->InitializeAndValidateXML()) << m_processor->GetErrorString();
        // Taken after validation, so that the lines counted as new are those of the operation and
        // not those of reading the request.
        m_logStart = logLines().size();
        return *m_processor;
    }

    // Installs the package on the client and commits the entry.
    void installed(int packageId, int clientId = 5, const std::string& node = "")
    {
        SCOPED_TRACE("install of package " + std::to_string(packageId) + " on client " + std::to_string(clientId));
        auto& drivers = start({.packageId = packageId, .node = node, .clientId = clientId});
        // A failed ASSERT leaves just this helper, not the test that called it, so the test goes
        // on and its later checks can fail as a consequence.
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        // Without the commit the package, its engine and its host row would be lost when the test
        // starts its next entry.
        ASSERT_EQ(m_tran->commitTran(), 0);
    }

    // The password is the stored one from SetUp. A test of a bad password therefore writes its
    // node out by hand.
    std::string vaultNode(const std::string& user = "ndmp") const
    {
        return "<snapVaultEnabler><NDMPUserAccount userName=\"" + user + "\" password=\"" + m_password +
               "\"/></snapVaultEnabler>";
    }

    // Each statement of `text` (separated by ";") inside the run's
    // transaction.
    void sqlAll(const std::string& text)
    {
        // The split knows nothing of quotes, so a semicolon inside a string literal would cut a
        // statement in two. An empty text runs nothing, which lets cases without extra rows pass
        // "".
        std::size_t at = 0;
        while (at < text.size()) {
            // The last statement needs no semicolon: for "A;B" the second search finds nothing,
            // the end is clamped to 3, "B" is run, and the next position 4 ends the loop.
            const std::size_t end = std::min(text.find(';', at), text.size());
            // Skips a piece made of blanks only, where the first other character lies at or beyond
            // the end of the piece, or there is none.
            if (text.find_first_not_of(' ', at) < end)
                sql(text.substr(at, end - at));
            at = end + 1;
        }
    }

    NXInstallManagerApplication* object()
    {
        // Each request names a single package, so the first object is its handler. Callers check
        // for null before they use it, as no handler may have been made.
        const auto& objects = m_processor->GetApplicationObjects();
        return objects.empty() ? nullptr : objects.front();
    }

    std::string engineColumn(const std::string& name, const std::string& column)
    {
        // The column text goes into the query as it is, so callers can pass an expression such as
        // several columns joined with ||. The name is not tied to an operating system, so the
        // result is definite only while one engine has it.
        return value("SELECT " + column + " FROM RM_SnapEngineInfo WHERE name = '" + name + "'");
    }

    std::string m_password;
};

// ---- Registering the snap engine ----------------------------------------------------

TEST_F(SnapshotEnablerHandlerTest, EachPackageRegistersItsEngineOnceWithItsTemplatesAsGiven)
{
    const struct Case {
        int packageId;
        const char* handler;
        const char* name;
        int engineType;
    } cases[] = {
        {301, "NXQRAgent", "Generic snapshot", 6},
        {1351, "NXQRAgent", "Generic snapshot on UNIX", 6},
        {303, "NXQREnabler", "EMC SnapView", 3},
        {304, "NXQREnabler", "VSS", 2},
        {306, "NXQREnabler", "Network Appliance Volume SnapVault & SnapMirror for Windows", 5},
        {307, "NXQREnabler", "Network Appliance Volume SnapShot for Windows", 7},
        {706, "NXQREnabler", "StorageTek EchoView", 4},
        {1107, "NXQREnabler", "StorageTek EchoView", 4},
        {1116, "NXQREnabler", "Network Appliance Volume SnapVault & SnapMirror for UNIX", 5},
        {1117, "NXQREnabler", "Network Appliance Volume SnapShot for UNIX", 7},
        {305, "NXSnapVaultOpenSystemsEnabler", "Network Appliance Volume SnapVault & SnapMirror for Windows", 5},
        {1115, "NXSnapVaultOpenSystemsEnabler", "Network Appliance Volume SnapVault & SnapMirror for UNIX", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packageId);
        // These two packages also need an NDMP account in the request, or the handler would skip
        // its settings and record no host.
        const bool vault = c.packageId == 305 || c.packageId == 1115;
        // Twice: the second install finds the engine registered.
        for (int round = 0; round < 2; ++round) {
            auto& drivers = start({.packageId = c.packageId, .node = vault ? vaultNode() : ""});
            ASSERT_NE(object(), nullptr);
            // The text of typeid names differs between compilers but contains the class name,
            // hence the search for a part of it instead of a comparison.
            EXPECT_NE(std::string(typeid(*object()).name()).find(c.handler), std::string::npos);
            ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
            EXPECT_EQ(clientError(), 0);
            // Ends the round, so that the second install meets the engine as a committed row.
            ASSERT_EQ(m_tran->commitTran(), 0);
        }
        // One row after two installs shows that the second one added nothing. The osId is that of
        // the client.
        EXPECT_EQ(count("RM_SnapEngineInfo WHERE name = '" + std::string(c.name) + "' AND osId = 1"), 1);
        EXPECT_EQ(engineColumn(c.name, "engineType"), std::to_string(c.engineType));
        // Checks four flags in one comparison: each has to be 1 for the joined text to be "1111".
        EXPECT_EQ(engineColumn(c.name, "flag1 || flag2 || flag3 || flag4"), "1111");
        // Templates an engine does not use are a single blank.
        EXPECT_EQ(engineColumn(c.name, "command9 || '|' || command10"), " | ");
        // Package 303 is the one in this table with activate and deactivate templates.
        if (c.packageId != 303) {
            EXPECT_EQ(engineColumn(c.name, "activateCmd || '|' || deactivateCmd"), " | ");
        }
        // Both sides are truth values: a template other than the single blank is expected for 706
        // and for no other package here, not even 1107, which shares its engine name and type.
        EXPECT_EQ(engineColumn(c.name, "rollbackCmd") != " ", c.packageId == 706);
        // The engines of 706 and 1107 share a name: start the next package
        // on a table without them.
        exec("DELETE FROM RM_SnapEngineInfo");
    }
}

TEST_F(SnapshotEnablerHandlerTest, TemplatesAreStoredExactlyAsTheTableGivesThem)
{
    // Each case checks one column letter for letter, placeholders in angle brackets included, as
    // they are stored unexpanded. Near twins such as EvSnap.exe for 706 and EVSnap for 1107 have
    // to stay different.
    const struct Case {
        int packageId;
        const char* column;
        const char* text;
    } cases[] = {
        {304, "snapCmd", "VssSnapShot.exe snap <source> -u -rp <replicationPolicy> -jobId <jobId> -vm <clientName>"},
        {304, "unsnapCmd",
         "VssSnapShot.exe unsnap <source> -u -rp <replicationPolicy> -jobId <jobId> -uniqueId <uniqueSnapId> -vm "
         "<clientName>"},
        {303, "activateCmd",
         "NXSVSnap.exe activate -uniqueSnapId <uniqueSnapId> -snapVolId <snapVolId> -jobId <jobId> -vm <clientName>"},
        {706, "rollbackCmd", "EvSnap.exe rollback -u -rp <replicationPolicy> -jobId <jobId> -vm <clientName>"},
        {1107, "unsnapCmd",
         "EVSnap unsnap <source> <destination> -u -rp <replicationPolicy> -jobId <jobId> -uniqueSnapId "
         "<uniqueSnapId> -vm <clientName>"},
        {1107, "rollbackCmd", " "},
        {1117, "snapCmd",
         "SnapVaultSnap snap <snapset> <volumeId> <fileServerVolume> <fileServerClientId> -u -rp "
         "<replicationPolicy> -jobId <jobId>"},
        {306, "unsnapCmd",
         "SnapVaultSnap.exe unsnap <snapset> <volumeId> <fileServerVolume> <fileServerClientId> <snapId> -u -rp "
         "<replicationPolicy> -jobId <jobId> -vm <focus>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.packageId) + " " + c.column);
        auto& drivers = start({.packageId = c.packageId});
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        // No WHERE is needed, as these installs are not committed and the table holds just the
        // engine of the current case. The query for the id below relies on the same.
        EXPECT_EQ(value("SELECT " + std::string(c.column) + " FROM RM_SnapEngineInfo"), c.text);

        // Read back through the replication manager into a description.
        auto* enabler = dynamic_cast<NXQREnabler*>(object());
        ASSERT_NE(enabler, nullptr);
        NXInstallManager::PackageInformation package;
        package.setint64(NXInstallManager::PackageInformation::packageId, c.packageId);
        // Built from the package id alone, this gives the package's own description of its engine,
        // to compare with the stored one. It shares the run's transaction and so sees the row that
        // is not committed yet.
        NXReplicationCommon common(package, m_cache.get(), m_tran.get());
        NXInstallManager::SnapEngineInfo info;
        const int id = std::stoi(value("SELECT id FROM RM_SnapEngineInfo"));
        // Zero means that the engine was found and read.
        ASSERT_EQ(common.QuerySnapEngineInfo(&info, id), 0);
        EXPECT_EQ(info.getint64(NXInstallManager::SnapEngineInfo::snapEngineInfoID), id);
        EXPECT_EQ(info.getstring(NXInstallManager::SnapEngineInfo::name),
                  common.GetSnapEngineInfo().getstring(NXInstallManager::SnapEngineInfo::name));
        // Covers both kinds of value: 706 brings back a real command, while a package without a
        // rollback has to bring back its single blank.
        EXPECT_EQ(info.getstring(NXInstallManager::SnapEngineInfo::rollbackCmd),
                  common.GetSnapEngineInfo().getstring(NXInstallManager::SnapEngineInfo::rollbackCmd));
    }
}

TEST_F(SnapshotEnablerHandlerTest, ARefusedRegistrationFailsTheInstallWithItsMessage)
{
    for (int packageId : {301, 304}) {
        SCOPED_TRACE(packageId);
        auto& drivers = start({.packageId = packageId});
        // Armed after start(), so the fault meets the operation and not the validation. The guard
        // has to be kept in a named variable, since a temporary would end with the statement and
        // take the fault with it.
        const auto arm = armed(NXRM_OP_ADD_SNAP_ENGINE, 21);
        EXPECT_FALSE(drivers.InstallApplications());
        EXPECT_EQ(clientError(), NX_MSG_SNAP_ENGINE_NOT_ADDED);
        EXPECT_EQ(countNew("Unable to add snap engine info in the ReplicationMgr DB."), 1);
        EXPECT_EQ(count("RM_SnapEngineInfo"), 0);
    }
}

// ---- Uninstalls of the agent and the enablers -----------------------------------------

TEST_F(SnapshotEnablerHandlerTest, AgentUninstallKeepsTheSnapInformationOnlyWhileAMediaAgentIsThere)
{
    const struct Case {
        const char* what;
        int mediaAgentPackage; // 0 none
        const char* fault;
        bool succeeds;
        // Rows expected in RM_SNRInfo for client 5. They stay with a media agent on the client and
        // also when the clean-up fails.
        long long snrRows;
        long long message;
    } cases[] = {
        {"no media agent: complete clean-up", 0, nullptr, true, 0, 0},
        {"a Windows media agent keeps the snap information", 51, nullptr, true, 1, 0},
        {"a UNIX media agent keeps it too", 1301, nullptr, true, 1, 0},
        {"a failed clean-up", 0, NXRM_OP_CLEANUP_BY_CLIENT, false, 1, NX_MSG_REPLICATION_CLEANUP_FAILED},
    };
    // One committed install serves every case, because the uninstalls below are not committed.
    installed(301);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start({.packageId = 301, .operation = NXInstallManager::DECONFIGURE_PACKAGES});
        // The rows go in after start() so that they belong to the run's transaction. Client 6 gets
        // the same kind of rows to show that the clean-up keeps to the client being uninstalled.
        sqlAll("INSERT INTO RM_ReplicationEntry (clientId, source) VALUES (5, 'C:'), (6, 'D:');"
               "INSERT INTO RM_SNRInfo (clientId, volume) VALUES (5, 'C:'), (6, 'D:')");
        if (c.mediaAgentPackage)
            sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, " +
                std::to_string(c.mediaAgentPackage) + ")");
        // A null fault arms nothing, so cases with and without a failure share this line.
        const auto arm = armed(c.fault, 23);
        EXPECT_EQ(drivers.DeConfigureApplications(), c.succeeds) << clientErrorText();
        EXPECT_EQ(clientError(), c.message);
        EXPECT_EQ(count("RM_ReplicationEntry WHERE clientId = 5"), c.succeeds ? 0 : 1);
        EXPECT_EQ(count("RM_SNRInfo WHERE clientId = 5"), c.snrRows);
        // One row in each table for client 6, together 2, whatever happened to client 5.
        EXPECT_EQ(count("RM_ReplicationEntry WHERE clientId = 6") + count("RM_SNRInfo WHERE clientId = 6"), 2);
        // The agent never removes its engine.
        EXPECT_EQ(count("RM_SnapEngineInfo WHERE name = 'Generic snapshot'"), 1);
    }
}

TEST_F(SnapshotEnablerHandlerTest, EnablerUninstallRemovesARemovableEngineOnlyWhenNoEnablerNeedsIt)
{
    const struct Case {
        const char* what;
        int packageId;
        std::string rows; // run before the uninstall
        const char* engine;
        // Counts the installed engine together with the one the loop adds for operating system 2.
        // So 2 means that both stayed and 0 that both went, because the removal goes by name and
        // not by operating system.
        long long engineRows; // of that name afterwards
    } cases[] = {
        {"the last VSS enabler removes its engine", 304, "", "VSS", 0},
        {"VSS enablers left elsewhere keep it", 304,
         "INSERT INTO APP_STXName (clientId, appTypeId) VALUES (6, 9304), (7, 9304)", "VSS", 2},
        {"a deleted enabler elsewhere does not", 304,
         "INSERT INTO APP_STXName (clientId, appTypeId, status) VALUES (6, 9304, 1)", "VSS", 0},
        {"a SnapShot engine is never removed", 307, "", "Network Appliance Volume SnapShot for Windows", 2},
        {"a SnapVault engine is never removed", 1116, "", "Network Appliance Volume SnapVault & SnapMirror for UNIX",
         2},
        {"the UNIX EchoView enabler removes the engine of that name", 1107, "", "StorageTek EchoView", 0},
    };
    // All four sit on client 5, yet 307, 1116 and 1107 do not count as VSS enablers, since each
    // package has its own application type. The cases add further ones on clients 6 and 7 with
    // type 9304.
    for (int packageId : {304, 307, 1116, 1107})
        installed(packageId);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start({.packageId = c.packageId, .operation = NXInstallManager::DECONFIGURE_PACKAGES});
        // The same engine name registered for another operating system.
        sql("INSERT INTO RM_SnapEngineInfo (name, osId) VALUES ('" + std::string(c.engine) + "', 2)");
        // The rows have to be there before the uninstall, which counts the enablers to decide on
        // the engine.
        sqlAll(c.rows);
        ASSERT_TRUE(drivers.DeConfigureApplications()) << clientErrorText();
        EXPECT_EQ(clientError(), 0);
        EXPECT_EQ(count("RM_SnapEngineInfo WHERE name = '" + std::string(c.engine) + "'"), c.engineRows);
    }
}

TEST_F(SnapshotEnablerHandlerTest, EnablerUninstallFailuresRecordTheirMessages)
{
    const struct Case {
        const char* what;
        const char* fault;
        // A failure can record several messages on its way out, and clientError() gives the first.
        // An unreadable count is therefore reported as a failed clean-up and not as an engine
        // problem.
        long long message; // the first recorded
        const char* logged;
    } cases[] = {
        {"the enabler count cannot be read", NXIM_OP_NUM_OF_ENABLERS, NX_MSG_REPLICATION_CLEANUP_FAILED,
         "Failed to get number of Enablers"},
        {"the engine cannot be removed", NXRM_OP_REMOVE_SNAP_ENGINE, NX_MSG_SNAP_ENGINE_NOT_REMOVED,
         "RemoveSnapEngineInfoByName failed for args.SnapEngineInfoName [VSS]"},
    };
    installed(304);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start({.packageId = 304, .operation = NXInstallManager::DECONFIGURE_PACKAGES});
        const auto arm = armed(c.fault, 25);
        EXPECT_FALSE(drivers.DeConfigureApplications());
        EXPECT_EQ(clientError(), c.message);
        EXPECT_EQ(countNew(c.logged), 1);
        // Whichever step fails, the engine is still there: an unknown number of enablers is not
        // taken for none.
        EXPECT_EQ(count("RM_SnapEngineInfo WHERE name = 'VSS'"), 1);
    }
}

// ---- The SnapVault enabler's NDMP host ------------------------------------------------

TEST_F(SnapshotEnablerHandlerTest, SnapVaultInstallAddsTheNdmpHostOnceAndItsUninstallRemovesOnlyIt)
{
    // Each package gets a client of its own, so that the host row of one is not found by the
    // install of the other.
    for (const auto& [packageId, clientId] : {std::pair{305, 5}, std::pair{1115, 6}}) {
        SCOPED_TRACE(packageId);
        const std::string where = " WHERE clientId = " + std::to_string(clientId);
        installed(packageId, clientId, vaultNode());
        // Installs again with another user name. The existing row has a user already, so it has to
        // be left alone, and the row read below still says "ndmp".
        auto& again = start({.packageId = packageId, .node = vaultNode("other"), .clientId = clientId});
        ASSERT_TRUE(again.InstallApplications()) << clientErrorText();
        EXPECT_EQ(countNew("Skipping AddNDMPHostInMMDB() as the row already exists"), 1);
        EXPECT_EQ(count("MM_NDMPHost" + where), 1);
        // Joins the columns so that one comparison covers the row; a NULL in any of them would
        // make the whole text NULL and fail it. In the ending "12|1||0" the osType is 12, the
        // flags 1, the label empty and the extra value 0.
        EXPECT_EQ(value("SELECT hostName || '|' || userName || '|' || port || '|' || version || '|' || osType || '|' "
                        "|| hostFlags || '|' || hostLabel || '|' || hostExtra FROM MM_NDMPHost" +
                        where),
                  clientName(clientId) + ".example.test|ndmp|10000|11(BUILD80)|12|1||0");
        EXPECT_EQ(value("SELECT password FROM MM_NDMPHost" + where), m_password);
        ASSERT_EQ(m_tran->commitTran(), 0);

        auto& removal =
            start({.packageId = packageId, .operation = NXInstallManager::DECONFIGURE_PACKAGES, .clientId = clientId});
        ASSERT_TRUE(removal.DeConfigureApplications()) << clientErrorText();
        EXPECT_EQ(count("MM_NDMPHost" + where), 0);
        // The uninstall takes the host but leaves the engine: 1 after package 305, and 2 after
        // 1115 has added the UNIX one.
        EXPECT_EQ(count("RM_SnapEngineInfo WHERE osId = 1"), packageId == 305 ? 1 : 2);
    }
}

TEST_F(SnapshotEnablerHandlerTest, SnapVaultHostThatCannotBeRecordedFailsTheInstall)
{
    // The first two cases are refused over the account itself and need no fault; the third has a
    // good account and fails in the database call. The install ends with the same message for all
    // three, so the log line tells them apart.
    const struct Case {
        const char* what;
        std::string node;
        const char* fault;
        const char* logged;
    } cases[] = {
        {"a user name too long for its field", vaultNode(std::string(1024, 'u')), nullptr,
         "The NDMP user name is too long for the NDMP host record"},
        {"a password that is not in its stored form",
         "<snapVaultEnabler><NDMPUserAccount userName=\"ndmp\" password=\"unstored-ndmp-word\"/></snapVaultEnabler>",
         nullptr, "The NDMP host's password is not in its stored form"},
        {"the media-management database fails", vaultNode(), NXMM_OP_ADD_NDMP_HOST,
         "NXMMDBNdmpHostInfo::addNDMPHost API failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start({.packageId = 305, .node = c.node});
        const auto arm = armed(c.fault, 27);
        EXPECT_FALSE(drivers.InstallApplications());
        EXPECT_EQ(clientError(), NX_MSG_NDMP_HOST_NOT_ADDED);
        EXPECT_EQ(countNew(c.logged), 1);
        EXPECT_EQ(count("MM_NDMPHost"), 0);
        // A password refused for its form must not be repeated in the log, neither in the refusal
        // nor in any other line of the run.
        EXPECT_EQ(countNew("unstored-ndmp-word"), 0);
    }
}

TEST_F(SnapshotEnablerHandlerTest, SnapVaultWithoutAValidNodeRegistersTheEngineAndSkipsTheHost)
{
    const struct Case {
        const char* what;
        std::string node;
        // Compared exactly, so the blank at the start of the first text counts.
        const char* error;
    } cases[] = {
        {"no node", "", " SnapVault Open System Enabler node is missing in the XML"},
        {"no account", "<snapVaultEnabler/>",
         "NDMPUserAccount for SnapVault Open System Enabler node is missing in the XML"},
        {"no password", "<snapVaultEnabler><NDMPUserAccount userName=\"ndmp\"/></snapVaultEnabler>",
         "Invalid user account for SnapVault Open System Enabler node given in the XML"},
        {"the empty account of a console's defaults",
         "<snapVaultEnabler><NDMPUserAccount userName=\"\" password=\"\"/></snapVaultEnabler>",
         "Invalid user account for SnapVault Open System Enabler node given in the XML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start({.packageId = 305, .node = c.node});
        ASSERT_NE(object(), nullptr);
        // The bad node is noted on the handler alone. The request as a whole was accepted in
        // start(), and the install below succeeds with the engine registered and just the settings
        // skipped.
        EXPECT_FALSE(object()->IsXMlValidationSuccess());
        EXPECT_EQ(std::string(object()->GetErrorString()), c.error);
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        EXPECT_EQ(countNew("Skipping the settings of package"), 1);
        EXPECT_EQ(count("RM_SnapEngineInfo"), 1);
        EXPECT_EQ(count("MM_NDMPHost"), 0);
    }
}

TEST_F(SnapshotEnablerHandlerTest, AConsoleRequestForANewClientGetsAnEmptyAccount)
{
    // Nothing is run on the processor: the empty account is written into the components while
    // start() validates the request.
    auto& drivers = start({.packageId = 305, .installer = false, .clientId = 0});
    (void)drivers;
    auto* node = NXPackageNode<SnapVaultEnablerInfo>(m_components, Components::snapVaultEnabler, false);
    ASSERT_NE(node, nullptr);
    auto* account = node->getObjectAccessor<UserPassword>(SnapVaultEnablerInfo::NDMPUserAccount, false);
    ASSERT_NE(account, nullptr);
    // The fields have to be present and empty. An account with unset fields would also read as ""
    // and could not be told apart by the text alone.
    EXPECT_TRUE(account->isSet(UserPassword::userName));
    EXPECT_TRUE(account->isSet(UserPassword::password));
    EXPECT_EQ(account->getstring(UserPassword::userName), "");
}

TEST_F(SnapshotEnablerHandlerTest, AConsoleRequestRecordsNoHostAndTheInstallersLaterInstallRecordsItsAccount)
{
    // The console declares the new client first: its defaults give an empty
    // account, which validation refuses, so no host row is written when the
    // client, recorded meanwhile as client 5, gets its packages.
    auto& console = start({.packageId = 305, .installer = false, .clientId = 0});
    // Set after validation, which ran with client id 0, so that the defaults are those of a new
    // client while the install has a recorded client to work on.
    m_cache->SetClientId(5);
    m_cache->SetPhysicalClientId(5);
    ASSERT_NE(object(), nullptr);
    EXPECT_FALSE(object()->IsXMlValidationSuccess());
    EXPECT_EQ(std::string(object()->GetErrorString()),
              "Invalid user account for SnapVault Open System Enabler node given in the XML");
    ASSERT_TRUE(console.InstallApplications()) << clientErrorText();
    EXPECT_EQ(count("MM_NDMPHost"), 0);
    // Keeps what the console's install did, so that the installer's request below meets an engine
    // registered earlier but no host row.
    ASSERT_EQ(m_tran->commitTran(), 0);

    // The installer's install then records the host with its account.
    installed(305, 5, vaultNode());
    EXPECT_EQ(value("SELECT userName || '|' || password FROM MM_NDMPHost WHERE clientId = 5"), "ndmp|" + m_password);
}

TEST_F(SnapshotEnablerHandlerTest, AHostRecordedWithoutAUserTakesTheAccountOfTheNextInstall)
{
    // What earlier console requests left: a host row without an account.
    exec("INSERT INTO MM_NDMPHost (clientId, osType, hostName, userName, password, port) "
         "VALUES (5, 12, 'sv01.example.test', '', '', 10000)");
    // Here the existing row is replaced, where a row with a user would be skipped. The version,
    // which the old row did not have, shows that more than the account is rewritten.
    installed(305, 5, vaultNode());
    EXPECT_EQ(count("MM_NDMPHost WHERE clientId = 5"), 1);
    EXPECT_EQ(value("SELECT userName || '|' || password || '|' || version FROM MM_NDMPHost WHERE clientId = 5"),
              "ndmp|" + m_password + "|11(BUILD80)");
    EXPECT_EQ(countNew("Skipping AddNDMPHostInMMDB() as the row already exists"), 0);

    // A failure while the row is replaced fails the install and keeps the
    // old row (the entry's transaction is rolled back).
    exec("UPDATE MM_NDMPHost SET userName = '', password = '' WHERE clientId = 5");
    auto& failing = start({.packageId = 305, .node = vaultNode()});
    {
        // The replacement deletes the old row before the new one is added, so the fault is put on
        // the delete. The inner block disarms it before the rollback and the last query.
        const auto arm = armed(NXMM_OP_DELETE_NDMP_HOST, 27);
        EXPECT_FALSE(failing.InstallApplications());
    }
    EXPECT_EQ(clientError(), NX_MSG_NDMP_HOST_NOT_ADDED);
    m_tran->rollbackTran();
    EXPECT_EQ(value("SELECT userName FROM MM_NDMPHost WHERE clientId = 5"), "");
}

TEST_F(SnapshotEnablerHandlerTest, SnapVaultReadBackGivesThePasswordOnlyToAnAdmittedRequester)
{
    installed(305, 5, vaultNode());
    const struct Requester {
        // An internal request gets the password without being admitted, while a remote peer needs
        // the admission. All three get the user name, so a refused requester still sees that an
        // account exists.
        const char* what;
        CNMessageOrigin origin;
        bool admitted;
        bool password;
    } requesters[] = {
        {"internal", CNMessageOrigin::Internal, false, true},
        {"a remote peer admitted for the client", CNMessageOrigin::RemotePeer, true, true},
        {"a remote peer not admitted", CNMessageOrigin::RemotePeer, false, false},
    };
    for (const Requester& r : requesters) {
        SCOPED_TRACE(r.what);
        auto& drivers = start({.packageId = 305,
                               .operation = NXInstallManager::GET_CLIENT_CONFIG,
                               .admitted = r.admitted,
                               .origin = r.origin});
        Components response;
        ASSERT_TRUE(drivers.RetrieveApplicationConfiguration(&response)) << drivers.GetErrorString();
        auto* node = NXPackageNode<SnapVaultEnablerInfo>(&response, Components::snapVaultEnabler, false);
        ASSERT_NE(node, nullptr);
        auto* account = node->getObjectAccessor<UserPassword>(SnapVaultEnablerInfo::NDMPUserAccount, false);
        ASSERT_NE(account, nullptr);
        EXPECT_EQ(account->getstring(UserPassword::userName), "ndmp");
        EXPECT_EQ(account->getpstringobject(UserPassword::password).str(), r.password ? m_password : "");
    }
    // Without a host row the package's read back fails (the processor goes
    // on with the others) and no account is written.
    auto& drivers = start({.packageId = 305, .operation = NXInstallManager::GET_CLIENT_CONFIG});
    // Deleted within the run's transaction, after start(), so that the read back below finds no
    // host.
    sql("DELETE FROM MM_NDMPHost");
    Components response;
    drivers.RetrieveApplicationConfiguration(&response);
    EXPECT_EQ(countNew("getNDMPHostInfoByClientIdAndOSType API failed"), 1);
    auto* node = NXPackageNode<SnapVaultEnablerInfo>(&response, Components::snapVaultEnabler, false);
    auto* account =
        node ? node->getObjectAccessor<UserPassword>(SnapVaultEnablerInfo::NDMPUserAccount, false) : nullptr;
    // Either form is accepted: no account at all, or one whose user name was not set.
    EXPECT_TRUE(!account || !account->isSet(UserPassword::userName));
}

TEST_F(SnapshotEnablerHandlerTest, SnapVaultHostThatCannotBeDeletedFailsTheUninstall)
{
    installed(305, 5, vaultNode());
    auto& drivers = start({.packageId = 305, .operation = NXInstallManager::DECONFIGURE_PACKAGES});
    const auto arm = armed(NXMM_OP_DELETE_NDMP_HOST, 29);
    EXPECT_FALSE(drivers.DeConfigureApplications());
    EXPECT_EQ(clientError(), NX_MSG_NDMP_HOST_NOT_DELETED);
    // The failed delete leaves the host row in place, and the uninstall reports it instead of
    // going on without a word.
    EXPECT_EQ(count("MM_NDMPHost"), 1);
}

// ---- The NDMP remote server ---------------------------------------------------------------

TEST_F(SnapshotEnablerHandlerTest, NdmpServerIsNotRemovedWhileAStoragePolicyOfItsNasClientsDependsOnIt)
{
    // NAS client 8 has its data moved by client 5; its default subclient
    // writes to storage policy 20.
    const std::string nasClient =
        "INSERT INTO MM_NASDataMover (nasClientId, dataMoverClientId) VALUES (8, 5);"
        "INSERT INTO APP_InstanceName (id, clientId, appTypeId, name, isDefault) VALUES (50, 8, 9052, 'default', 1);"
        "INSERT INTO APP_BackupSetName (id, instanceId, name, isDefault) VALUES (60, 50, 'defaultBackupSet', 1);"
        "INSERT INTO APP_ArchGroup (id, name) VALUES (20, 'nas policy');"
        "INSERT INTO APP_Subclient (id, backupSetId, name, isDefault, dataArchGroupId) VALUES (70, 60, 'default', 1, "
        "20);";
    // The check follows a chain: mover 5 to NAS client 8, instance 50, backup set 60, subclient
    // 70, policy 20. The cases that succeed each break one link, by deleting the policy or the
    // subclient or by giving the client to mover 6.
    const struct Case {
        const char* what;
        std::string rows;
        const char* fault;
        bool succeeds;
        long long message;
        long nasChecks; // log lines of the NAS check's refusal
    } cases[] = {
        {"a storage policy of a NAS client", nasClient, nullptr, false, NX_MSG_NDMP_SERVER_NAS_ASSOCIATIONS, 1},
        {"the policy is deleted", nasClient + "UPDATE APP_ArchGroup SET deleted = 1 WHERE id = 20;", nullptr, true, 0,
         0},
        {"the subclient is deleted", nasClient + "UPDATE APP_Subclient SET deleted = 1 WHERE id = 70;", nullptr, true,
         0, 0},
        {"another server moves the NAS client's data", nasClient + "UPDATE MM_NASDataMover SET dataMoverClientId = 6;",
         nullptr, true, 0, 0},
        {"the association cannot be read", "", NXIM_OP_SP_ASSOC_NAS_CLIENTS, false,
         NX_MSG_PACKAGE_UNINSTALL_NOT_ALLOWED, 1},
        {"the base check refuses first",
         nasClient + "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (9052, "
                     "'Association Check Needed', '1');"
                     "INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 302);"
                     "INSERT INTO APP_KTAssociation (clientId, appTypeId) VALUES (5, 9052);",
         nullptr, false, NXInstallManagerApplication::NX_MSG_DECONFIG_REFUSED, 0},
    };
    // Installed and committed once. The uninstalls that succeed are not committed, so each case
    // finds the server installed again.
    installed(52);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start({.packageId = 52, .operation = NXInstallManager::DECONFIGURE_PACKAGES});
        ASSERT_NE(dynamic_cast<NXNDMPRemoteServer*>(object()), nullptr);
        // The statements a case appends rely on the closing semicolon of the NAS client rows, and
        // they run after them because they change what those have inserted.
        sqlAll(c.rows);
        const auto arm = armed(c.fault, 31);
        EXPECT_EQ(drivers.DeConfigureApplications(), c.succeeds) << clientErrorText();
        // An association that cannot be read refuses the uninstall too, but with a different
        // message. In the last case the base check finds client 5's association for type 9052 and
        // refuses with its own message.
        EXPECT_EQ(clientError(), c.message) << clientErrorText();
        // Zero in the last case shows that the NAS check was not reached, as the base check had
        // refused before it.
        EXPECT_EQ(countNew("uninstall is not allowed because of NAS client association check"), c.nasChecks);
        // The line that the requirements are satisfied has to appear once when the uninstall is
        // allowed and not at all when either check refuses it.
        EXPECT_EQ(countNew("NDMP Remote Server Agent requirements are satisfied."), c.succeeds ? 1 : 0);
    }
}

} // namespace
