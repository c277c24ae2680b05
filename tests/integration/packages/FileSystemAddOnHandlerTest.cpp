// The advanced file-system and file-system data-management handlers through
// the application processor on a real domain database: the advanced package
// working on the client's file-system agent (its application type, the
// retention defaults and the system state of the default subclient, and what
// leaves them alone), the snapshot driver's state on removal, and the data
// management package's instances and revived agent row.
#include <gtest/gtest.h>

#include <string>

#include "packages/NXFileSystemAdvanced.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "tests/support/NXPackageHandlerTestSupport.h"

namespace {

// Type that package 1 maps to on the client's operating system. The advanced packages are expected
// to report it as well, whatever their own rows of the package map say.
constexpr int kWinFS = 33;
constexpr int kDMAppType = 80;

// Runs the handlers on one client, fa01 with id 5. Tests of the advanced packages first commit the
// plain file-system package, so that there is an agent to ride on, then call start() again for the
// add-on and read its results inside that still uncommitted run.
class FileSystemAddOnHandlerTest : public NXPackageHandlerTest {
public:
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        // The client's operating system is 1, so package 1 resolves to type 33. Packages 702 and
        // 1101 have a row for operating system 0 with type 29; a handler that kept the mapped type
        // would report 29 and fail the GetAppType() check.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'fa01', 'fa01.example.test', 1);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System'), "
             "(29, 'Unix File System'), (80, 'File System Data Management');"
             "INSERT OR IGNORE INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES "
             "(33, 'Has Subclients', '1'), (29, 'Has Subclients', '1');"
             // The advanced packages map to the other file system's type: the
             // handler takes the one of the client's agent instead.
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES "
             "(1, 1, 33), (1002, 1, 29), (702, 0, 29), (1101, 0, 29), (705, 0, 80);");
    }

    // Builds a request for one package. Operation and request type go into the XML from the same
    // run entry that is passed on, so the two cannot disagree. `attributes` goes unchanged into
    // the root tag, for example remoteClient="1". With `initialize` false the caller runs
    // InitializeAndValidateXML() itself before installing.
    NXInstallManagerApplicationProcessor& start(int packageId, NXPackageRunEntry run = {},
                                                const std::string& attributes = "", bool initialize = true)
    {
        run.clientName = "fa01";
        const std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(run.operation) +
                                "\" requestType=\"" + std::to_string(run.requestType) + "\" localeId=\"0\" " +
                                attributes +
                                "><clients><clientInfo><client><clientEntity clientName=\"fa01\"/></client>"
                                "</clientInfo><components><packages packageId=\"" +
                                std::to_string(packageId) +
                                "\" packageName=\"File System Add-on\"/></components></clients>"
                                "</NXInstallManager_ClientSetup>";
        return startEntry(xml, run, initialize);
    }
    // The file system installed on fa01 and committed.
    void fileSystemInstalled()
    {
        // A failed ASSERT here leaves this helper and not the calling test, which then goes on
        // without an agent.
        ASSERT_TRUE(start(1).InstallApplications()) << clientErrorText();
        ASSERT_EQ(m_tran->commitTran(), 0);
    }
    unsigned long defaultSubclient()
    {
        // The return code of the lookup is not looked at; the id starts at 0, and the removal test
        // rejects 0 before it compares ids.
        unsigned long id = 0;
        NxInstallManagerDBReader(m_tran.get()).GetDefaultSubclientId(5, kWinFS, 0, id);
        return id;
    }
    // A setting of the default subclient ("" unset).
    std::string setting(const char* name)
    {
        return value("SELECT attrVal FROM APP_SubclientProp WHERE subclientId = " + std::to_string(defaultSubclient()) +
                     " AND attrName = '" + name + "'");
    }
};

// ---- Advanced file system -----------------------------------------------------------

TEST_F(FileSystemAddOnHandlerTest, TheAdvancedPackageSetsItsDefaultsOnTheFileSystemsDefaultSubclient)
{
    fileSystemInstalled();
    // An empty retention or system state means that the attribute must be absent, which is not the
    // same as "0". The plain file-system package has run before, so the empty results also show
    // that it does not set these two attributes.
    const struct Case {
        const char* what;
        int package;
        int upgradeFlags;
        std::string before; // SQL run in the run's transaction first
        const char* retention;
        const char* systemState;
    } cases[] = {
        {"702 on a fresh client", 702, 0, "", "30", "1"},
        {"1101 sets no system state", 1101, 0, "", "30", ""},
        {"702 already installed", 702, 0, "INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 702)",
         "", ""},
        {"a client upgrade", 702, 1, "", "", ""},
        {"a subclient policy keeps the system state", 702, 0,
         "UPDATE APP_BackupSetName SET subclientPolicyId = 900 WHERE id = (SELECT backupSetId FROM APP_Subclient "
         "WHERE id = {default})",
         "30", ""},
        {"an archiving subclient keeps the system state", 702, 0,
         "INSERT INTO APP_SubclientProp (subclientId, attrName, attrVal) VALUES ({default}, 'Archiving Enabled', '1')",
         "30", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases depend on the uncommitted writes of the previous run being gone: the first
        // leaves a system state of "1", and the 1101 case right after it expects none.
        auto& drivers = start(c.package, {.upgradeFlags = c.upgradeFlags});
        ASSERT_NE(dynamic_cast<NXFileSystemAdvanced*>(handler<NXInstallManagerApplication>(c.package)), nullptr);
        if (!c.before.empty()) {
            std::string before = c.before;
            // The subclient's id is given during installation, so the table can hold just a
            // placeholder of nine characters. One occurrence is replaced, which is enough because
            // no SQL text here has two.
            if (const auto at = before.find("{default}"); at != std::string::npos)
                before.replace(at, 9, std::to_string(defaultSubclient()));
            // Runs after start(), so the change lies in the transaction the handler works in and
            // does not reach the next case.
            sql(before);
        }
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        EXPECT_EQ(clientError(), 0);
        EXPECT_EQ(handler<NXInstallManagerApplication>(c.package)->GetAppType(), kWinFS);
        EXPECT_EQ(countNew("Apptype is updated to [33] for advanced FS package"), 1);
        // This is the row committed by package 1. A second one would mean that the add-on had made
        // an agent of its own, for instance under the mapped type 29.
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5"), 1) << "no agent of its own";
        EXPECT_EQ(setting(NX_SUBCLIENT_PROP_DELETED_ITEM_RETENTION), c.retention);
        EXPECT_EQ(setting(NX_SUBCLIENT_PROP_SYSTEM_STATE), c.systemState);
    }
}

TEST_F(FileSystemAddOnHandlerTest, AFailedRetentionWriteFailsThePropertiesStep)
{
    fileSystemInstalled();
    auto& drivers = start(702);
    // Armed after start(), so that initialization runs without the fault and the error comes from
    // the installation. The second argument is the error code the operation reports.
    NxFaultInjection::ScopedArm arm(NXAM_OP_SUBCLIENT_CONF, 7);
    EXPECT_FALSE(drivers.InstallApplications());
    EXPECT_EQ(clientError(),
              static_cast<long long>(NXInstallManagerApplication::NX_MSG_SET_APPLICATION_PROPERTIES_FAILED))
        << clientErrorText();
    EXPECT_EQ(countNew("Failed to set FS retention defaults"), 1);
}

TEST_F(FileSystemAddOnHandlerTest, ARequestThatSkipsTheFileSystemAgentWritesNothing)
{
    fileSystemInstalled();
    auto& drivers = start(702, {}, "", false);
    // The flag has to be in the cache before validation and installation run, which is why start()
    // was told not to initialize.
    m_cache->SetSkipCreatingFSAgent();
    ASSERT_TRUE(drivers.InitializeAndValidateXML()) << drivers.GetErrorString();
    ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
    EXPECT_EQ(countNew("Update Apptype for client"), 0);
    EXPECT_EQ(setting(NX_SUBCLIENT_PROP_DELETED_ITEM_RETENTION), "");
    EXPECT_EQ(setting(NX_SUBCLIENT_PROP_SYSTEM_STATE), "");
}

TEST_F(FileSystemAddOnHandlerTest, RemovalClearsTheSnapshotDriverStateOfARemoteClientOnly)
{
    fileSystemInstalled();
    ASSERT_TRUE(start(702).InstallApplications()) << clientErrorText();
    ASSERT_EQ(m_tran->commitTran(), 0);
    // Set after the commit, so each run below starts from "1". The local run must leave that value
    // alone.
    exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (5, 'YSnap Driver Installed', '1')");
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote client" : "local client");
        auto& drivers =
            start(702, {.operation = NXInstallManager::DECONFIGURE_PACKAGES}, remote ? "remoteClient=\"1\"" : "");
        ASSERT_TRUE(drivers.DeConfigureApplications()) << clientErrorText();
        // Clearing means writing "0" and keeping the row; a deleted row would read as an empty
        // string and fail here.
        EXPECT_EQ(
            value("SELECT attrVal FROM APP_ClientProp WHERE clientId = 5 AND attrName = 'YSnap Driver Installed'"),
            remote ? "0" : "1");
        EXPECT_EQ(countNew("Setting YSnap driver state to [0]"), remote ? 1 : 0);
    }
    // A state that cannot be read fails the phase before anything is removed.
    start(702, {.operation = NXInstallManager::DECONFIGURE_PACKAGES}, "remoteClient=\"1\"");
    auto* advanced = handler<NXFileSystemAdvanced>(702);
    ASSERT_NE(advanced, nullptr);
    NxFaultInjection::ScopedArm arm(NXAM_OP_CLIENT_PROP_GET, 6);
    EXPECT_FALSE(advanced->ExecuteAppManagerActivityUnInstallPhase());
    // No message from the removal step itself, so the failure came from reading the state. The
    // armed code 6 comes back in the log text checked next.
    EXPECT_EQ(countNew("Removal of  App manager DB related entries failed"), 0);
    EXPECT_EQ(countNew("Failed to get [YSnap installed] state, error [6]"), 1);
}

// Removing the add-on, by de-configuration or by uninstall, leaves the
// file-system agent it rides on configured: its agent row, its default
// subclient and its package.
TEST_F(FileSystemAddOnHandlerTest, RemovingTheAdvancedPackageKeepsTheFileSystemAgentConfigured)
{
    fileSystemInstalled();
    ASSERT_TRUE(start(702).InstallApplications()) << clientErrorText();
    ASSERT_EQ(m_tran->commitTran(), 0);
    // Kept to show that the same subclient survives, and not a new one made in its place.
    const unsigned long subclient = defaultSubclient();
    ASSERT_NE(subclient, 0u);
    for (const int operation : {NXInstallManager::DECONFIGURE_PACKAGES, NXInstallManager::UNINSTALL_PACKAGES}) {
        SCOPED_TRACE(operation);
        ASSERT_TRUE(start(702, {.operation = operation}).DeConfigureApplications()) << clientErrorText();
        // Bit 1 of the status marks a deleted agent row, so the row has to be there with that bit
        // clear.
        EXPECT_EQ(
            count("APP_STXName WHERE clientId = 5 AND appTypeId = " + std::to_string(kWinFS) + " AND (status & 1) = 0"),
            1);
        EXPECT_EQ(defaultSubclient(), subclient);
        EXPECT_EQ(count("APP_Subclient WHERE id = " + std::to_string(subclient) + " AND deleted = 0"), 1);
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5 AND kelPackageID = 1"), 1);
        // Puts the committed installation back, so that the uninstall starts from the same state
        // as the de-configuration.
        m_tran->rollbackTran();
    }
}

// ---- File-system data management ----------------------------------------------------

TEST_F(FileSystemAddOnHandlerTest, DataManagementConfiguresInstancesOnlyForAReconfiguration)
{
    // No file system is installed first: package 705 maps to its own type 80 and makes its own
    // agent row under every one of these request types. Of the three, PRE_CONFIGURE is the one
    // taken as a reconfiguration.
    for (const int requestType :
         {NXInstallManager::RequestType_CLIENT_WITH_PACKAGES, NXInstallManager::RequestType_PRE_DECLARE_CLIENT,
          NXInstallManager::RequestType_PRE_CONFIGURE}) {
        SCOPED_TRACE(requestType);
        const bool reconfig = requestType == NXInstallManager::RequestType_PRE_CONFIGURE;
        auto& drivers = start(705, {.requestType = requestType});
        ASSERT_NE(dynamic_cast<NXFileSystemDM*>(handler<NXInstallManagerApplication>(705)), nullptr);
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 80"), 1);
        // The count of 1 for the reconfiguration ties this text to what the handler logs, so a 0
        // in the other cases means a skipped step and not a changed wording. The strings must
        // match the handler's letter for letter.
        EXPECT_EQ(countNew("Called from reconfig, we need to configure instnaces"), reconfig ? 1 : 0);
        EXPECT_EQ(countNew("Intance confiuration started"), reconfig ? 1 : 0);
    }
}

TEST_F(FileSystemAddOnHandlerTest, DataManagementRevivesItsDeletedAgentRow)
{
    const struct Case {
        const char* what;
        int status; // of the row before
        const char* log;
    } cases[] = {
        {"a deleted row is revived", 1, "undelete agent for FSDM"},
        {"a live row is left as it is", 0, "This is reinstall of FSDM, lets skip undeleting it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start(705);
        // The fixed id 77 lets the last check tell a revived row from a new one. A status of 1
        // must become 0, while the live row is 0 before and after, so the log line is what tells
        // the two cases apart.
        sql("INSERT INTO APP_STXName (id, clientId, appTypeId, status) VALUES (77, 5, 80, " + std::to_string(c.status) +
            ")");
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        EXPECT_EQ(countNew(c.log), 1);
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 80"), 1) << "not made anew";
        EXPECT_EQ(value("SELECT status & 1 FROM APP_STXName WHERE id = 77"), "0");
    }
}

} // namespace
