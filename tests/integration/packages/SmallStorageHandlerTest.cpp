// The handlers of the network storage server, SAN volume, system recovery,
// workstation backup and online content-indexing packages through the
// application processor on a real domain database: install with their
// settings, the read back of the workstation backup's policies, and the
// refusals and failures of these handlers, each with its message and nothing
// removed.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "packages/NXPackageHandlerFamily.h"
#include "packages/NXSmallStoragePackages.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/ServerInterfaceDB.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/mm/NXMMDBScmInfo.h"
#include "tests/support/NXPackageHandlerTestSupport.h"

using NXInstallManager::Components;
using NXInstallManager::WorkStationBackupInfo;

namespace {

constexpr int kWBAAppType = 73;
// Must equal the type that SetUp() maps package 253 to. The subclient lookup and the ApplicationId
// below use it, so changing one without the other makes them look under the wrong agent.
constexpr int kOnlineCIAppType = 74;

// Adds the client st01, six storage packages, two backup sets and two index clouds to the base
// fixture's domain. A test calls start() for each run and then a driver; installed() gives the
// removal tests a committed package to work on.
class SmallStorageHandlerTest : public NXPackageHandlerTest {
public:
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        // Packages 56 and 1307 share app type 70, so they are two packages of one agent. Type 74
        // is given the "Has Subclients" property, as the content-indexing tests read a subclient
        // of that agent. The two backup sets differ in their flags, so that a lookup by name alone
        // would wrongly accept "Plain Set" as a policy.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'st01', 'st01.example.test', 1);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (70, 'Network Storage Server'), "
             "(71, 'SAN Volume'), (72, 'System Recovery'), (73, 'Workstation Backup'), "
             "(74, 'Online Content Indexing'), (1090, 'Replication');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (74, 'Has Subclients', '1');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES "
             "(56, 0, 70), (1307, 0, 70), (1103, 0, 71), (554, 0, 72), (454, 0, 73), (253, 0, 74);"
             // The domain's replication policies: backup sets of the Hubnode's
             // replication agent marked as policies.
             "INSERT INTO APP_InstanceName (id, clientId, appTypeId, name, isDefault) VALUES (700, 2, 1090, "
             "'default', 1);"
             "INSERT INTO APP_BackupSetName (id, instanceId, name, replicationOptionFlags) VALUES "
             "(710, 700, 'Gold Policy', 131072), (711, 700, 'Plain Set', 0);"
             "INSERT INTO APP_IndexCloud (id, name) VALUES (1, 'builtin'), (30, 'ci cloud');");
    }

    // A run of one entry for st01 with package `packageId` and `more` after
    // the package list.
    // A console's request (request type 0) is for a client not yet in the
    // domain, whose package nodes get their defaults.
    NXInstallManagerApplicationProcessor& start(int packageId, const std::string& more = "",
                                                int operation = NXInstallManager::INSTALL_CLIENT,
                                                int requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES)
    {
        // Only an install with the pre-declare request type is sent with client id 0. A
        // GET_CLIENT_CONFIG run with that same request type still gets id 5, because it reads a
        // client that exists.
        const bool newClient = requestType == NXInstallManager::RequestType_PRE_DECLARE_CLIENT &&
                               operation == NXInstallManager::INSTALL_CLIENT;
        // The text in `more` is pasted unescaped between the package list and the end of the
        // components, so it must be whole, well-formed elements or empty.
        const std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(operation) +
                                "\" requestType=\"" + std::to_string(requestType) +
                                "\" localeId=\"0\"><clients><clientInfo><client><clientEntity clientName=\"st01\"/>"
                                "</client></clientInfo><components><packages packageId=\"" +
                                std::to_string(packageId) + "\" packageName=\"Storage Package\"/>" + more +
                                "</components></clients></NXInstallManager_ClientSetup>";
        return startEntry(
            xml,
            {.operation = operation, .requestType = requestType, .clientId = newClient ? 0 : 5, .clientName = "st01"});
    }
    // The handler made for the run's single package, or null when the processor made none. It
    // comes from the current run, so it is asked for again after each start().
    NXInstallManagerApplication* object()
    {
        const auto& objects = m_processor->GetApplicationObjects();
        return objects.empty() ? nullptr : objects.front();
    }
    // Installs `packageId` on st01 and commits it.
    void installed(int packageId)
    {
        // The ASSERT macros return from this helper and not from the test that called it, so after
        // a failure here the test goes on and its later checks may fail too. The commit is what
        // lets the next start() find the package installed.
        ASSERT_TRUE(start(packageId).InstallApplications()) << clientErrorText();
        ASSERT_EQ(m_tran->commitTran(), 0);
    }
    // Null gives the element without its attribute, which is a different case from leaving the
    // element out; the table of the workstation backup test has a row for each.
    static std::string wba(const char* policy)
    {
        return policy ? "<workStationBackup replicationPolicyName=\"" + std::string(policy) + "\"/>"
                      : "<workStationBackup/>";
    }
    static std::string cloud(const char* name)
    {
        return "<commonInfo><contentIndexingCloud cloudName=\"" + std::string(name) + "\"/></commonInfo>";
    }
};

// ---- Install ------------------------------------------------------------------------

TEST_F(SmallStorageHandlerTest, EachPackageInstallsThroughItsOwnClass)
{
    // The class is matched by name and the agent by its app type. 56 and 1307 expect the same
    // class and the same type, the other four packages one of their own each.
    const struct Case {
        int package;
        const char* handler;
        int appType;
    } cases[] = {
        {56, "NX3dfs", 70},
        {1307, "NX3dfs", 70},
        {1103, "NXSANVolume", 71},
        {554, "NXSystemRecovery", 72},
        {454, "NXWorkStationBackup", 73},
        {253, "NXOnlineContentIndexing", 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        auto& drivers = start(c.package);
        ASSERT_NE(object(), nullptr);
        // The text of typeid().name() depends on the compiler and may be mangled, hence the search
        // for the class name in place of a comparison.
        EXPECT_NE(std::string(typeid(*object()).name()).find(c.handler), std::string::npos) << "the factory's class";
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        EXPECT_EQ(clientError(), 0);
        // An install has to leave two records: one agent row under the mapped app type and one row
        // for the package itself. Checking both catches a handler that writes just one of them.
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = " + std::to_string(c.appType)), 1);
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5 AND kelPackageID = " + std::to_string(c.package)), 1);
    }
}

// ---- Network storage server ---------------------------------------------------------

TEST_F(SmallStorageHandlerTest, TheNetworkStorageServerStaysWhileAnObjectStoreIsConfigured)
{
    for (const int package : {56, 1307}) {
        SCOPED_TRACE(package);
        // The pass before commits its 'old bucket' row at the end, so the table is emptied before
        // the second package is tried.
        exec("DELETE FROM APP_ObjectStore");
        installed(package);
        const struct Case {
            const char* what;
            const char* row;
            const char* fault;
            long long message; // 0: the framework's refusal
        } cases[] = {
            {"a live object store", "INSERT INTO APP_ObjectStore (clientId, name) VALUES (5, 'bucket')", nullptr,
             NX_MSG_3DFS_OBJECT_STORES_CONFIGURED},
            {"the object stores cannot be read", nullptr, NXIM_OP_OBJECT_STORE, 0},
        };
        // In neither case may the removal go through. The first has a live store and gets the
        // handler's own message; in the second the read itself fails, and the handler must refuse
        // because it cannot tell whether a store exists.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The run is started before the store's row is written, so the row belongs to this
            // run's transaction. It is not committed, and the later cases count on it being gone.
            auto& drivers = start(package, "", NXInstallManager::DECONFIGURE_PACKAGES);
            if (c.row)
                sql(c.row);
            {
                // The first case has no fault name and runs with nothing armed. The inner block
                // ends the fault before the checks below read the database.
                const auto arm = armed(c.fault, 9);
                EXPECT_FALSE(drivers.DeConfigureApplications());
            }
            if (c.message) {
                EXPECT_EQ(clientError(), c.message) << clientErrorText();
                // The message has to name the component, so the user can tell which package was
                // refused.
                EXPECT_NE(clientErrorText().find(object()->GetComponentName()), std::string::npos) << clientErrorText();
            } else {
                // A failed read must not claim that object stores are configured: the error is
                // some other code than that message, and the log line tells the cause.
                EXPECT_NE(clientError(), 0);
                EXPECT_NE(clientError(), static_cast<long long>(NX_MSG_3DFS_OBJECT_STORES_CONFIGURED));
                EXPECT_EQ(countNew("Error getting object stores for this Network Storage Server."), 1);
            }
            // After a refusal both records must be as before: the package row is there and the
            // agent's row has status bit 1 clear. That bit set means the agent is marked deleted.
            EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5 AND kelPackageID = " + std::to_string(package)),
                      1);
            EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 70 AND (status & 1) = 0"), 1);
        }
        // A deleted object store no longer holds it: the read finds no row.
        auto& drivers = start(package, "", NXInstallManager::DECONFIGURE_PACKAGES);
        // A row with deleted = 1 is the only store left, so the removal shows that the handler
        // counts live stores and not mere rows.
        sql("INSERT INTO APP_ObjectStore (clientId, name, deleted) VALUES (5, 'old bucket', 1)");
        ASSERT_TRUE(drivers.DeConfigureApplications()) << clientErrorText();
        EXPECT_EQ(countNew("Network Storage Server deconfiguration is allowed."), 1);
        // Removal keeps the agent's row and sets its status bit, so the test counts a marked row
        // instead of expecting none.
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 70 AND (status & 1) = 1"), 1)
            << "the agent is marked deleted";
        ASSERT_EQ(m_tran->commitTran(), 0);
    }
}

// ---- SAN volume ---------------------------------------------------------------------

TEST_F(SmallStorageHandlerTest, TheSANVolumeTakesTheClientsStorageSettingsWithIt)
{
    installed(1103);
    // Gives the client one storage setting, so the removal has something to delete and the failed
    // attempt has something to keep.
    exec("INSERT INTO MM_ScmInfo (clientId, attrName, attrVal) VALUES (5, 'Chunk Size', '4096')");
    {
        auto& drivers = start(1103, "", NXInstallManager::DECONFIGURE_PACKAGES);
        // Makes the deletion of the storage settings fail with 3. The removal must then stop as a
        // whole: the setting and the package row are both still counted afterwards.
        NxFaultInjection::ScopedArm arm(NXMM_OP_DELETE_SCM_INFO, 3);
        EXPECT_FALSE(drivers.DeConfigureApplications());
        EXPECT_EQ(clientError(), static_cast<long long>(NX_MSG_SAN_SCM_INFO_NOT_DELETED)) << clientErrorText();
        EXPECT_EQ(countNew("deleteScmInfo() failed with error"), 1);
        EXPECT_EQ(count("MM_ScmInfo WHERE clientId = 5"), 1);
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5 AND kelPackageID = 1103"), 1);
    }
    // The fault ended with the block above, so the same removal on a fresh run now goes through
    // and takes the setting with it.
    auto& drivers = start(1103, "", NXInstallManager::DECONFIGURE_PACKAGES);
    ASSERT_TRUE(drivers.DeConfigureApplications()) << clientErrorText();
    EXPECT_EQ(count("MM_ScmInfo WHERE clientId = 5"), 0);
    EXPECT_EQ(
        countNew("Removal of App manager and MM related DB entries for " + object()->GetComponentName() + " succeeded"),
        1);
}

// ---- Workstation backup -------------------------------------------------------------

TEST_F(SmallStorageHandlerTest, TheWorkstationBackupMakesItsReplicationSetFromThePolicy)
{
    // The replication set is named after the policy as the request spells it, an underscore and
    // the client: "gold POLICY" on st01 gives "gold POLICY_st01". The policy itself is found
    // without regard to case, so that request still resolves to id 710. An existing set is matched
    // the same way and keeps its own spelling, as "GOLD POLICY_ST01" does.
    const struct Case {
        const char* what;
        std::string node;
        int requestType;
        const char* existing; // a live set made before
        const char* fault;
        long long message; // 0: the install succeeds
        const char* set;   // the live set afterwards, null none
        // Part of a log line that must appear exactly once in the run. It tells apart rows with
        // the same outcome, such as a set just created and one that was there already.
        const char* log;
    } cases[] = {
        {"a policy named without regard to case", wba("gold POLICY"), 1, nullptr, nullptr, 0, "gold POLICY_st01",
         "Created replication set for WBA"},
        {"the set exists already", wba("Gold Policy"), 1, "GOLD POLICY_ST01", nullptr, 0, "GOLD POLICY_ST01",
         "replication set already exists"},
        {"no policy named", wba(nullptr), 1, nullptr, nullptr, 0, nullptr,
         "Replication policy is not given for WBA install."},
        {"no node", "", 1, nullptr, nullptr, 0, nullptr, "Replication policy is not given for WBA install."},
        {"an unknown policy", wba("Silver"), 1, nullptr, nullptr, NX_MSG_WBA_POLICY_UNKNOWN, nullptr,
         "Unable to get WBA replication policy ID for the policy Silver"},
        {"a backup set that is no policy", wba("Plain Set"), 1, nullptr, nullptr, NX_MSG_WBA_POLICY_UNKNOWN, nullptr,
         "Unable to get WBA replication policy ID"},
        {"the set cannot be created", wba("Gold Policy"), 1, nullptr, NXAM_OP_CREATE_REPSET,
         NX_MSG_WBA_REPSET_NOT_CREATED, nullptr, "Unable to create replication set from replication policy."},
        // A console request keeps the policy it names; without one it gets
        // the empty name, which names no policy.
        {"a console request with a policy", wba("Gold Policy"), 0, nullptr, nullptr, 0, "Gold Policy_st01",
         "Created replication set for WBA"},
        {"a console request without a policy", "", 0, nullptr, nullptr, NX_MSG_WBA_POLICY_UNKNOWN, nullptr,
         "Unable to get WBA replication policy ID for the policy "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start(454, c.node, NXInstallManager::INSTALL_CLIENT, c.requestType);
        if (c.requestType == NXInstallManager::RequestType_PRE_DECLARE_CLIENT) {
            // The client is recorded once its entry is validated.
            m_cache->SetClientId(5);
            m_cache->SetPhysicalClientId(5);
        }
        // Written after start(), inside the run's transaction, for policy 710 and client 5, the
        // same pair the handler would use for a new set.
        if (c.existing)
            sql(std::string("INSERT INTO APP_ReplicationSet (name, policyId, sourceClientId) VALUES ('") + c.existing +
                "', 710, 5)");
        {
            const auto arm = armed(c.fault, 9);
            // The driver's result has to agree with the message: true exactly on the rows whose
            // expected message is 0. A request that names no policy counts as a success without a
            // set, while a policy that cannot be found is a failure.
            EXPECT_EQ(drivers.InstallApplications(), c.message == 0) << clientErrorText();
        }
        EXPECT_EQ(clientError(), c.message) << clientErrorText();
        EXPECT_EQ(countNew(c.log), 1);
        // Expecting exactly one live set also shows that the row with an existing set did not get
        // a second one beside it.
        EXPECT_EQ(count("APP_ReplicationSet WHERE deleted = 0"), c.set ? 1 : 0);
        if (c.set) {
            EXPECT_EQ(value("SELECT name FROM APP_ReplicationSet"), c.set);
            // Joins both ids in one value: 710 is the id of 'Gold Policy' and 5 that of st01, so
            // "710/5" ties the set to the right policy and client.
            EXPECT_EQ(value("SELECT policyId || '/' || sourceClientId FROM APP_ReplicationSet"), "710/5");
        }
        // This failure names the set it could not make, built as policy, underscore and client, so
        // the text is checked as well as the code.
        if (c.message == NX_MSG_WBA_REPSET_NOT_CREATED) {
            EXPECT_NE(clientErrorText().find("Gold Policy_st01"), std::string::npos) << clientErrorText();
        }
    }
}

TEST_F(SmallStorageHandlerTest, TheWorkstationBackupReadsBackTheDomainsReplicationPolicies)
{
    // Committed first, because the configuration is read back in a separate run that has to find
    // the package installed.
    installed(454);
    start(454, "", NXInstallManager::GET_CLIENT_CONFIG, NXInstallManager::RequestType_PRE_DECLARE_CLIENT);
    Components response;
    ASSERT_TRUE(m_processor->RetrieveApplicationConfiguration(&response)) << m_processor->GetErrorString();
    const auto* node = NXPackageNode<WorkStationBackupInfo>(&response, Components::workStationBackup, false);
    ASSERT_NE(node, nullptr);
    const std::vector<std::string>* policies = node->getliststring(WorkStationBackupInfo::replicationPolicies);
    ASSERT_NE(policies, nullptr);
    // 'Plain Set' belongs to the same instance but has no policy flag, so it must be missing from
    // the list. The comparison covers the whole list, so an extra or repeated name fails too.
    EXPECT_EQ(*policies, std::vector<std::string>{"Gold Policy"});
}

// ---- Online content indexing --------------------------------------------------------

TEST_F(SmallStorageHandlerTest, OnlineContentIndexingWritesTheNamedCloudToItsSubclients)
{
    // A named cloud is looked up and its id saved on the agent's default subclient: "ci cloud"
    // gives 30. The cloud with id 1 is accepted but not saved, so the subclient reads 0, just as
    // when no cloud is named.
    const struct Case {
        const char* what;
        std::string common;
        bool succeeds;
        const char* written; // the default subclient's cloud id afterwards
    } cases[] = {
        {"the cloud's id is written", cloud("ci cloud"), true, "30"},
        {"a cloud of id 1 is not written", cloud("builtin"), true, "0"},
        {"no cloud named", "", true, "0"},
        {"an unknown cloud", cloud("no such cloud"), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start(253, c.common);
        ASSERT_NE(object(), nullptr);
        // Validation succeeds on each row, even for the unknown cloud, whose failure comes later
        // from the install.
        EXPECT_TRUE(object()->IsXMlValidationSuccess());
        // A missing cloud name leaves an error text on the handler but is no failure: validation
        // has passed and the install below succeeds.
        if (c.common.empty()) {
            EXPECT_STREQ(object()->GetErrorString(), "Content Indexing Engine cloud name is missing in the XML");
        }
        const bool done = drivers.InstallApplications();
        EXPECT_EQ(done, c.succeeds) << clientErrorText();
        if (!c.succeeds) {
            EXPECT_NE(clientError(), 0);
            // A failed install has no subclient value to compare, so the rest of the row is
            // skipped and its `written` entry goes unused.
            continue;
        }
        // The id is looked up by client and app type, since the install chooses it and the test
        // cannot know it beforehand.
        unsigned long subclientId = 0;
        ASSERT_EQ(NxInstallManagerDBReader(m_tran.get()).GetDefaultSubclientId(5, kOnlineCIAppType, 0, subclientId), 0);
        EXPECT_EQ(value("SELECT fastContentIndexId FROM APP_Subclient WHERE id = " + std::to_string(subclientId)),
                  c.written);
    }
}

TEST_F(SmallStorageHandlerTest, ACloudIdThatCannotBeSavedFailsTheSubclientStep)
{
    // Run for its setup alone: it fills the components, cache and transaction that the handler
    // built below is given. No driver is called, so SetCloudId() can be tried by itself and its
    // return value read.
    start(253, cloud("ci cloud"));
    NXInstallManager::PackageInformation record;
    record.setint64(NXInstallManager::PackageInformation::packageId, 253);
    // The handler is built on the fixture's own cache and transaction through raw pointers, so it
    // must not outlive them; as a local of the test it does not.
    NXOnlineContentIndexing object(record, m_components, m_cache.get(), m_tran.get());
    ASSERT_TRUE(object.ValidateXmlApplicationInfo());
    ApplicationId appId(2, 5, kOnlineCIAppType, NX_DEFAULT_INSTANCE_ID, "defaultBackupSet", "default");
    // Without an install there is no subclient for the cloud id to go to, so the test creates the
    // application's entries itself, under the same agent type.
    ASSERT_EQ(appId.createApplicationId(m_tran.get()), 0);
    {
        // Armed after the subclient was created, so the fault meets only the update. SetCloudId()
        // has to hand back the injected 8 unchanged.
        NxFaultInjection::ScopedArm arm(NXAM_OP_SUBCLIENT, 8);
        EXPECT_EQ(object.SetCloudId(&appId), 8);
    }
    // The failed update must leave no cloud id behind on any subclient.
    EXPECT_EQ(count("APP_Subclient WHERE fastContentIndexId <> 0"), 0);
    // Called again on the same handler and the same application id: once the fault is gone the
    // step succeeds and writes 30, so the failure did not spoil the state of either.
    EXPECT_EQ(object.SetCloudId(&appId), 0);
    EXPECT_EQ(count("APP_Subclient WHERE fastContentIndexId = 30"), 1);
}

} // namespace
