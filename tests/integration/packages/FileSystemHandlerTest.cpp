// The file-system package handler on a real domain database: its factory row,
// validation with subclient policies (also through the application
// processor), the application-type swap and schedule detachment after an
// operating-system change, the subclient, laptop, proxy, installation-user and
// subclient-policy steps, the media agent's deduplication flag on removal,
// the read back, and the skip of a file-system agent that is not to be made.
#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <typeinfo>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXFileSystem.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/mm/NXMMDBMediaAgent.h"
#include "platform/sched/NXSchedulePolicy.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXSecurityTestSupport.h"
#include "tests/support/NXWorkerCacheSupport.h"

using namespace nxcachetest;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;
using NXInstallManager::FileSystem;
using NXInstallManager::PackageInformation;

namespace {

// The handler's steps, opened to the tests as a subclass sees them.
class FSProbe : public NXFileSystem {
public:
    using NXFileSystem::NXFileSystem;
    using NXFileSystem::ClearDDBBackupFlag;
    using NXFileSystem::ConfigureForLapTop;
    using NXFileSystem::ConfigureSubClientPolicy;
    using NXFileSystem::DecoupleSchedulesIfRequired;
    using NXFileSystem::FillFileSystemNode;
    using NXFileSystem::ReadExistingFSAppType;
    using NXFileSystem::SetProxyFSAgent;
    using NXFileSystem::SwapAppTypeIfRequired;
    using NXFileSystem::m_bApplyGlobalFilters;
    using NXFileSystem::m_bReinstall;
    using NXFileSystem::m_bSubClientsExist;
    using NXFileSystem::m_nAgentReleaseUpgradeFlag;
    using NXFileSystem::m_nAppType;
    using NXFileSystem::m_nExistingFSAppType;
    using NXFileSystem::m_pAppId;
    using NXFileSystem::m_pComponents;
};

constexpr int kWinFS = 33;    // Windows file system
constexpr int kUnixFS = 29;   // a file system outside the Windows list
constexpr int kPolicies = 90; // the agent that holds the subclient policies
// Id of the backup set named Gold in SetUp(). A subclient policy is stored as a backup set under
// type 90, so the policy id and the backup set id are the same number.
constexpr int kGoldPolicy = 900;

// A case goes through the helpers in a fixed order: useRequest() parses the XML and makes a new
// cache, begin() opens a write transaction and puts it into that cache, make() builds the handler
// over both, and withAgent() gives it an agent where the step needs one. Each helper uses what the
// one before it left. Steps are then called one at a time, and table cases end with a rollback so
// that the seeded rows serve the next case.
class FileSystemHandlerTest : public NXSecurityTest {
public:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        // Gold is backup set 900 under instance 800 of client 2, and its default subclient 901
        // points at storage policy 7. Validation is expected to follow this chain: the name gives
        // 900, and 900 gives 7.
        exec("INSERT INTO APP_Client (id, name, net_hostname) VALUES (5, 'web01', 'web01.example.test'), "
             "(6, 'search01', 'search01.example.test');"
             "INSERT INTO APP_StxType (type, name) VALUES (33, 'Windows File System'), (29, 'Unix File System'), "
             "(90, 'Subclient Policies');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES "
             "(33, 'Has Subclients', '1'), (29, 'Has Subclients', '1'), (90, 'Subclient Policy Agent', '1');"
             "INSERT INTO APP_InstanceName (id, clientId, appTypeId, name, isDefault) VALUES (800, 2, 90, 'p', 1);"
             "INSERT INTO APP_BackupSetName (id, instanceId, name, isDefault) VALUES (900, 800, 'Gold', 0);"
             "INSERT INTO APP_ArchGroup (id, name, auxCopyBehind) VALUES (7, 'seven', 0);"
             "INSERT INTO APP_Subclient (id, backupSetId, name, isDefault, dataArchGroupId) VALUES "
             "(901, 900, 'default', 1, 7);");
    }
    void TearDown() override
    {
        // A test left early by a failed ASSERT still has its transaction open. It is ended and its
        // object destroyed before the base class takes down what it set up.
        if (m_tran && m_tran->isOpen())
            m_tran->rollbackTran();
        m_tran.reset();
        NXSecurityTest::TearDown();
    }

    // A request with one entry for client web01; `components` is the XML
    // inside <components> after the package list.
    void useRequest(const std::string& attributes, const std::string& components = "", int packageId = 1,
                    CNMessageOrigin origin = CNMessageOrigin::Internal, unsigned long clientId = 5)
    {
        // Replaces the request and the cache of the previous case. Pointers from components() and
        // handlers built earlier must not be used after this.
        m_request = std::make_unique<ClientSetup>();
        m_request->setOrigin(origin);
        // `attributes` stands just before the closing bracket of the root tag. A test can
        // therefore close the tag itself and add child elements, as long as it leaves off its own
        // last bracket; the installation-user test does this.
        const std::string xml = "<NXInstallManager_ClientSetup " + attributes +
                                "><clients><clientInfo><client><clientEntity clientName=\"web01\"/></client>"
                                "</clientInfo><components><packages packageId=\"" +
                                std::to_string(packageId) + "\" packageName=\"File System\"/>" + components +
                                "</components></clients></NXInstallManager_ClientSetup>";
        std::string error;
        ASSERT_EQ(m_request->unserialize(xml, {}, &error), CN_CODEC_OK) << error;
        m_cache = std::make_unique<NXCache>();
        m_cache->SetClientSetup(m_request.get());
        // The client id of the entry comes from the argument and not from the name web01: 0 makes
        // it a new client, and 404 a client with no row. Operating system and releases start at 0
        // until a test sets them.
        setEntryAsWorker(
            *m_cache,
            {.requestType = 0, .clientId = static_cast<int>(clientId), .osId = 0, .release = 0, .previousRelease = 0},
            nullptr);
    }

    DBtran* begin()
    {
        // Needs useRequest() first, because the transaction is stored in the cache that it made.
        // The write hint is set before startTran() so that it holds for the transaction being
        // opened.
        m_tran = std::make_unique<DBtran>();
        m_tran->setHint(DB_HINT_WRITE);
        EXPECT_EQ(m_tran->startTran(), 0);
        m_cache->SetDBTran(m_tran.get());
        return m_tran.get();
    }

    Components* components()
    {
        // Points into m_request, at the single entry that useRequest() writes, and is valid until
        // the next useRequest().
        auto& entry = m_request->getlistobject(ClientSetup::clients, false)->item<ClientsComposition>(0);
        return entry.getObjectAccessor<Components>(ClientsComposition::components, false);
    }

    std::unique_ptr<FSProbe> make(int packageId = 1, int appType = kWinFS)
    {
        // The handler is given plain pointers to the components, the cache and the transaction, so
        // all three must outlive it. The application type is set by hand in place of
        // ResolveAppTypeForPackage(); the test of that method passes 0 here.
        PackageInformation record;
        record.setint64(PackageInformation::packageId, packageId);
        record.setstring(PackageInformation::packageName, "File System");
        auto fs = std::make_unique<FSProbe>(record, components(), m_cache.get(), m_tran.get());
        fs->m_nAppType = appType;
        return fs;
    }

    // The file-system agent of client 5 with its default subclient, handed to
    // the object as its application id; the subclient id.
    unsigned long withAgent(FSProbe& fs, int appType = kWinFS)
    {
        // The agent comes first, then the application id for the same client and type. The object
        // made with new is not deleted here; the handler is left holding it. A handler that did
        // not go through this helper has no application id, which some tests use to get -1.
        NXApplicationType agent(5, appType);
        EXPECT_EQ(agent.create(m_tran.get()), 0);
        auto* appId = new ApplicationId(2, 5, appType, NX_DEFAULT_INSTANCE_ID, "defaultBackupSet", "default");
        EXPECT_EQ(appId->createApplicationId(m_tran.get()), 0) << appId->getErrorString();
        unsigned long id = 0;
        EXPECT_EQ(appId->getAppId(id, m_tran.get()), 0);
        fs.m_pAppId = appId;
        return id;
    }

    // One value read inside the open transaction ("" when no row).
    std::string value(const std::string& sql, std::vector<DBValue> params = {})
    {
        NXDBRows rows;
        int rc = NXDBQuery(m_tran.get(), sql, params, &rows);
        // A missing row is an answer and not an error. Any other code fails the test but lets it
        // go on with an empty string. Integers come back as decimal text, so 0x0F1 is compared as
        // "241".
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << sql;
        if (rc != NXDB_OK)
            return "";
        const DBValue& v = rows[0][0];
        return v.type == DBValue::Text ? v.s : std::to_string(v.i);
    }
    std::string clientProp(int clientId, const char* name)
    {
        // Reads through the open transaction, so it sees what a step has just written before
        // anything is committed.
        return value("SELECT attrVal FROM APP_ClientProp WHERE clientId = ? AND attrName = ?",
                     {DBValue(clientId), DBValue(name)});
    }
    std::string subclientProp(unsigned long subclientId, const char* name)
    {
        return value("SELECT attrVal FROM APP_SubclientProp WHERE subclientId = ? AND attrName = ?",
                     {DBValue(static_cast<long long>(subclientId)), DBValue(name)});
    }

    // Members are destroyed in reverse order, so the cache goes before the request it points to.
    std::unique_ptr<ClientSetup> m_request;
    std::unique_ptr<NXCache> m_cache;
    std::unique_ptr<DBtran> m_tran;
};

// ---- Factory and validation ---------------------------------------------------------

TEST_F(FileSystemHandlerTest, FactoryBuildsTheHandlerForBothPackagesAndTheBaseForTheAddOn)
{
    struct Case {
        int packageId;
        bool fileSystem;
    };
    // Packages 1 and 1002 pass 0 as the third argument and must give the file-system handler; 3000
    // passes 77 and must give something else. Each case has a new cache, so a base selection seen
    // here was made by this construction.
    for (const Case& c : {Case{1, true}, Case{1002, true}, Case{3000, false}}) {
        SCOPED_TRACE(c.packageId);
        useRequest("operationType=\"0\"", "", c.packageId);
        begin();
        NXInstallManagerApplicationProcessor processor(components(), nullptr, m_cache.get(), m_tran.get());
        PackageInformation record;
        record.setint64(PackageInformation::packageId, c.packageId);
        NXInstallManagerApplication* object = nullptr;
        ASSERT_TRUE(processor.ConstructApplicationObject(object, record, c.fileSystem ? 0 : 77));
        // Compares the exact type. A dynamic_cast would also accept a class derived from the
        // file-system handler.
        EXPECT_EQ(typeid(*object) == typeid(NXFileSystem), c.fileSystem);
        EXPECT_EQ(m_cache->IsBaseSelected(), c.fileSystem);
        if (c.fileSystem) {
            // The handler keeps the entry's Components and applies global
            // filters.
            auto fs = make(c.packageId);
            EXPECT_TRUE(fs->m_bApplyGlobalFilters);
            EXPECT_EQ(fs->m_pComponents, components());
        }
        m_tran->rollbackTran();
    }
}

TEST_F(FileSystemHandlerTest, ValidationResolvesTheSubclientPolicyAndItsStoragePolicy)
{
    struct Case {
        const char* what;
        std::string node;          // XML inside <components>
        const char* storagePolicy; // attribute storage policy id of the cache, "" none
        bool valid;
        int policyId;        // in the cache afterwards
        int storagePolicyId; // in the cache afterwards
        const char* errorText;
    };
    // The fourth case differs from the third just in the storage policy 5 already in the cache:
    // the policy is still resolved to 900, but 7 does not replace the 5. In the last case no
    // policy is named Tin, so both ids stay 0.
    const Case cases[] = {
        {"no file-system node", "", "", true, 0, 0, "FileSystem node is missing in the xml"},
        {"node without a policy", "<fileSystem laptopBackup=\"0\"/>", "", true, 0, 0, ""},
        {"known policy, storage policy taken from it", "<fileSystem><subclientPolicy name=\"Gold\"/></fileSystem>", "",
         true, kGoldPolicy, 7, ""},
        {"known policy, the request's storage policy stays",
         "<fileSystem><subclientPolicy name=\"Gold\"/></fileSystem>", "5", true, kGoldPolicy, 5, ""},
        {"unknown policy", "<fileSystem><subclientPolicy name=\"Tin\"/></fileSystem>", "", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useRequest("operationType=\"0\"", c.node);
        begin();
        // An empty text leaves the cache without a storage policy; std::stoi would throw on it.
        if (*c.storagePolicy)
            m_cache->SetStoragePolicyId(std::stoi(c.storagePolicy));
        auto fs = make();
        EXPECT_EQ(fs->ValidateXmlApplicationInfo(), c.valid);
        EXPECT_EQ(m_cache->GetSubClientPolicyId(), c.policyId);
        EXPECT_EQ(m_cache->GetStoragePolicyId(), c.storagePolicyId);
        // The text does not follow the result: a missing node is valid and still leaves a message,
        // while an unknown policy fails without one. The return value is what tells success from
        // failure.
        EXPECT_STREQ(fs->GetErrorString(), c.errorText);
        m_tran->rollbackTran();
    }
}

TEST_F(FileSystemHandlerTest, ProcessorKeepsGoingAfterAFailedValidationAndFillsNothingForAConsole)
{
    struct Case {
        const char* what;
        const char* attributes;
        unsigned long clientId;
        std::string node;
        bool validated;
    };
    // The first entry has client id 0, a new client, and names a policy that does not exist. The
    // second is client 5 with no file-system node at all.
    const Case cases[] = {
        {"installer, new client, unknown policy", "operationType=\"0\" requestType=\"1\"", 0,
         "<fileSystem><subclientPolicy name=\"Tin\"/></fileSystem>", false},
        {"console, existing client, no node", "operationType=\"0\"", 5, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useRequest(c.attributes, c.node, 1, CNMessageOrigin::Internal, c.clientId);
        begin();
        // An existing client at the current release: its request names every
        // package it installs.
        m_cache->SetPelorusRelease("11");
        m_cache->SetClientPreviousReleaseId(16);
        NXInstallManagerApplicationProcessor processor(components(), nullptr, m_cache.get(), m_tran.get());
        // Succeeds in both cases. The failed validation is kept on the handler object, which stays
        // in the processor's list, so later steps can ask for it with IsXmlValidationSuccess().
        ASSERT_TRUE(processor.InitializeAndValidateXML()) << processor.GetErrorString();
        ASSERT_EQ(processor.GetApplicationObjects().size(), 1u);
        NXInstallManagerApplication* object = processor.GetApplicationObjects().front();
        EXPECT_EQ(typeid(*object), typeid(NXFileSystem));
        EXPECT_EQ(object->IsXMlValidationSuccess(), c.validated);
        // Stays 0 for two reasons: the name Tin resolves to nothing, and the second request names
        // no policy.
        EXPECT_EQ(m_cache->GetSubClientPolicyId(), 0);
        // Nothing creates a node that the request left absent.
        EXPECT_EQ(components()->isSet(Components::fileSystem), !c.node.empty());
        m_tran->rollbackTran();
    }
}

// ---- Operating-system change ------------------------------------------------------

TEST_F(FileSystemHandlerTest, OperatingSystemChangeSwapsTheAppTypeAndDetachesSchedules)
{
    // Package 1 maps to type 33 on operating system 1 and to type 29 on 2. Policy 1 is associated
    // with clients 5 and 6 on type 33, so a detachment that forgot the client would also take the
    // row of client 6, and one that forgot the type would take the row of type 64.
    exec(
        "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, packageType, appTypeId) VALUES "
        "(1, 1, 1, 33), (1, 2, 1, 29);"
        "INSERT INTO SCH_PolicyAssociation (policyId, clientId, appTypeId) VALUES (1, 5, 33), (1, 6, 33), (2, 5, 64);");
    useRequest("operationType=\"0\"");
    begin();
    m_cache->SetClientOSId(2);
    m_cache->SetClientPreviousOSId(1);
    // The type starts at 0 so that the 29 below can come from nothing but the package map.
    auto fs = make(1, 0);
    withAgent(*fs, kWinFS);

    // The order matters: the current operating system 2 gives the new type 29, then the existing
    // type is read as 33, and the swap and the detachment work from these two members. Called
    // earlier, they would find no existing type to compare with.
    EXPECT_EQ(fs->ResolveAppTypeForPackage(), 0);
    EXPECT_EQ(fs->m_nAppType, kUnixFS);
    EXPECT_EQ(fs->ReadExistingFSAppType(), 0);
    EXPECT_EQ(fs->m_nExistingFSAppType, kWinFS);
    EXPECT_TRUE(fs->SwapAppTypeIfRequired());
    EXPECT_EQ(value("SELECT count(*) FROM APP_InstanceName WHERE clientId = 5 AND appTypeId = 29 AND deleted = 0"),
              "1");
    EXPECT_TRUE(fs->DecoupleSchedulesIfRequired());
    // Only the client's file-system agents leave their policies.
    EXPECT_EQ(value("SELECT group_concat(clientId || '/' || appTypeId) FROM "
                    "(SELECT * FROM SCH_PolicyAssociation ORDER BY clientId, appTypeId)"),
              "5/64,6/33");
    EXPECT_EQ(m_cache->GetClientError()->getint64(NXInstallManager::KELError::errorCode), 0);

    // An operating system without its own row of the package map.
    m_cache->SetClientOSId(3);
    // The rows for systems 1 and 2 do not stand in for system 3: the result is an error and not
    // the type resolved before.
    EXPECT_EQ(fs->ResolveAppTypeForPackage(), -3);
}

TEST_F(FileSystemHandlerTest, OperatingSystemChangeFailuresRecordTheirMessages)
{
    struct Case {
        const char* what;
        const char* operation;
        long long message;
    };
    const Case cases[] = {
        {"configured type unreadable", NXIM_OP_CONFIGURED_APP_TYPE, NX_MSG_FS_CONFIGURED_APPTYPE_UNREADABLE},
        {"swap fails", NXIM_OP_SWAP_APP_TYPE, NX_MSG_FS_APPTYPE_SWAP_FAILED},
        {"schedules cannot be detached", NXSCH_OP_DECOUPLE_POLICY, NX_MSG_FS_SCHEDULE_DECOUPLE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useRequest("operationType=\"0\"");
        begin();
        m_cache->SetClientPreviousOSId(1);
        auto fs = make(1, kUnixFS);
        // The existing type 33 and the current type 29 are set by hand and differ, as after a
        // change of operating system. No agent is created, since each case is about a step that
        // fails.
        fs->m_nExistingFSAppType = kWinFS;
        // Lives to the end of the pass, so each case has one operation failing and the next starts
        // without it.
        NxFaultInjection::ScopedArm arm(c.operation, 1);
        bool failed = false;
        // The expected message picks the step to run, so each fault is met by the method that uses
        // the operation. The first returns an error number, the other two a bool, and `failed`
        // brings them to one form.
        if (c.message == NX_MSG_FS_CONFIGURED_APPTYPE_UNREADABLE)
            failed = fs->ReadExistingFSAppType() != 0;
        else if (c.message == NX_MSG_FS_APPTYPE_SWAP_FAILED)
            failed = !fs->SwapAppTypeIfRequired();
        else
            failed = !fs->DecoupleSchedulesIfRequired();
        EXPECT_TRUE(failed);
        // The failure has to reach the client's error record in the cache, with code, level and a
        // text, and not just the return value.
        const auto* error = m_cache->GetClientError();
        EXPECT_EQ(error->getint64(NXInstallManager::KELError::errorCode), c.message);
        EXPECT_EQ(error->getint64(NXInstallManager::KELError::errorLevel), 2);
        EXPECT_FALSE(error->getstring(NXInstallManager::KELError::errorString).empty());
        m_tran->rollbackTran();
    }
}

// ---- Subclient settings -------------------------------------------------------------

TEST_F(FileSystemHandlerTest, ApplicationPropertiesFollowPackageReleaseLaptopAndEdition)
{
    struct Case {
        const char* what;
        int packageId;
        int appType;
        bool laptop;
        int releaseId;
        bool reinstall;
        int oemId;
        // Expected subclient settings ("" absent).
        const char* useVSS;
        const char* shadowCopy;
        const char* collectACLs;
        const char* pastExpiry;
        const char* maxStreams;
        const char* filter;
        const char* systemState;
    };
    // The rows differ from the first in few inputs each. Release 16 gives "Use VSS", and release
    // 14 gives "Use Shadow Copy" in its place. The laptop adds access lists, 730 days and a system
    // state of 0. Edition 107 adds an image filter whose leading separator follows the application
    // type: a backslash for 33, a slash for 29.
    const Case cases[] = {
        {"Windows, current release", 1, kWinFS, false, 16, false, 1, "1", "", "", "", "0", "", ""},
        {"Windows laptop", 1, kWinFS, true, 16, false, 1, "1", "", "1", "730", "0", "", "0"},
        {"Windows, old release", 1, kWinFS, false, 14, false, 1, "", "1", "", "", "0", "", ""},
        {"package 1002: no VSS defaults", 1002, kUnixFS, false, 16, false, 1, "", "", "", "", "0", "", ""},
        {"reinstall keeps the streams", 1002, kUnixFS, false, 16, true, 1, "", "", "", "", "", "", ""},
        {"edition 107, Windows type", 1, kWinFS, false, 16, false, 107, "1", "", "", "", "0", "\\%Image%", "0"},
        {"edition 107, other type", 1002, kUnixFS, false, 16, false, 107, "", "", "", "", "0", "/%Image%", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setOemId(c.oemId);
        useRequest("operationType=\"0\"", c.laptop ? "<fileSystem laptopBackup=\"1\"/>" : "", c.packageId);
        begin();
        m_cache->SetClientReleaseId(c.releaseId);
        auto fs = make(c.packageId, c.appType);
        fs->SetInstallMode(true);
        // On a reinstall the stream count is not written, so it stays absent here where the other
        // cases get "0".
        fs->m_bReinstall = c.reinstall;
        const unsigned long subclientId = withAgent(*fs, c.appType);
        ASSERT_EQ(fs->SetApplicationProperties(), 0) << fs->GetErrorString();
        EXPECT_EQ(subclientProp(subclientId, "Use VSS"), c.useVSS);
        // Goes together with "Use VSS": "2" where that is set, absent where it is not.
        EXPECT_EQ(subclientProp(subclientId, "VSS Options"), *c.useVSS ? "2" : "");
        EXPECT_EQ(subclientProp(subclientId, "Use Shadow Copy"), c.shadowCopy);
        EXPECT_EQ(subclientProp(subclientId, "Collect ACLs"), c.collectACLs);
        EXPECT_EQ(subclientProp(subclientId, "Item Past Expiry Days"), c.pastExpiry);
        EXPECT_EQ(subclientProp(subclientId, "Max Number Of Streams"), c.maxStreams);
        std::list<std::string> filters;
        SubclientConf(subclientId).getFilters(filters, m_tran.get());
        // Compares the first filter; an empty list reads as an empty string, which is what the
        // cases outside edition 107 expect.
        EXPECT_EQ(filters.empty() ? std::string() : filters.front(), c.filter);
        // The start value does not matter for an absent setting: a code other than 0 gives an
        // empty string whatever the bool holds. This keeps "absent" apart from "switched off",
        // which reads as "0".
        bool systemState = true;
        const int rc = Win2KFsSubclientConfiguration(subclientId).getSystemState(systemState, m_tran.get());
        EXPECT_EQ(rc == 0 ? std::string(systemState ? "1" : "0") : std::string(), c.systemState);
        m_tran->rollbackTran();
    }
    // The last two cases leave the edition at 107, so it is put back to 1.
    setOemId(1);
}

TEST_F(FileSystemHandlerTest, ApplicationPropertiesWithoutAnApplicationIdFail)
{
    useRequest("operationType=\"0\"");
    begin();
    auto fs = make();
    // withAgent() was left out, so the handler has no application id to find a subclient with.
    EXPECT_EQ(fs->SetApplicationProperties(), -1);
    EXPECT_STREQ(fs->GetErrorString(), "ApplicationId object is not initialized yet");
}

// ---- Laptop, proxy agent, installation user, subclient policy -----------------------

TEST_F(FileSystemHandlerTest, LaptopConfigurationSetsOrClearsTheWorkstationDefaults)
{
    struct Case {
        const char* what;
        bool laptop;
        int releaseUpgradeFlag; // of the agent
        int clientUpgradeFlag;
        const char* workstation;
        const char* dedup;
    };
    // "was" is the value planted before the step, so it means untouched. Without the laptop role
    // the workstation mark becomes "0" but deduplication is left alone. With the agent's release
    // flag at 1, a client upgrade flag of 1 keeps both values, while 2 writes them again.
    const Case cases[] = {
        {"laptop", true, 0, 0, "1", "1"},
        {"no laptop role clears the mark", false, 0, 0, "0", "was"},
        {"agent release upgrade keeps the settings", true, 1, 1, "was", "was"},
        {"newer release applies them", true, 1, 2, "1", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useRequest("operationType=\"0\"", c.laptop ? "<fileSystem laptopBackup=\"1\"/>" : "");
        begin();
        ClientProperties(5).set("Personal Workstation", "was", m_tran.get());
        ClientProperties(5).set("Deduplication", "was", m_tran.get());
        m_cache->SetClientUpgradeFlag(c.clientUpgradeFlag);
        auto fs = make();
        // Set by hand in place of the install steps that would find it out; the step under test
        // weighs it against the client's upgrade flag in the cache.
        fs->m_nAgentReleaseUpgradeFlag = c.releaseUpgradeFlag;
        EXPECT_EQ(fs->ConfigureForLapTop(), 0);
        EXPECT_EQ(clientProp(5, "Personal Workstation"), c.workstation);
        EXPECT_EQ(clientProp(5, "Deduplication"), c.dedup);
        // Where deduplication is switched on, the signature cache and content indexing must come
        // with it. The planted "was" is skipped here because nothing was applied.
        if (std::string(c.dedup) == "1") {
            EXPECT_EQ(clientProp(5, "Client Side Signature Cache"), "1");
            EXPECT_EQ(clientProp(5, "Content Indexing Enabled"), "1");
        }
        m_tran->rollbackTran();
    }

    // Client 404 has no row, so the step fails where it would otherwise set or clear the mark.
    useRequest("operationType=\"0\"", "", 1, CNMessageOrigin::Internal, 404);
    begin();
    EXPECT_EQ(make()->ConfigureForLapTop(), -1);
}

TEST_F(FileSystemHandlerTest, ProxyAgentIsRecordedOnTheSearchServersClient)
{
    struct Case {
        const char* what;
        std::string node;
        bool validated;
        bool result;
        const char* recorded; // on client 6
    };
    // The property is written to the client named in the node and holds the id of the client being
    // installed: for search01, client 6 receives "5". An unknown name gives false, while a missing
    // node, a node without a proxy and a node that failed validation all count as success with
    // nothing written.
    const Case cases[] = {
        {"no node", "", true, true, ""},
        {"node without a proxy", "<fileSystem laptopBackup=\"0\"/>", true, true, ""},
        {"known proxy client", "<fileSystem><proxyClient clientName=\"search01\"/></fileSystem>", true, true, "5"},
        {"unknown proxy client", "<fileSystem><proxyClient clientName=\"nowhere\"/></fileSystem>", true, false, ""},
        {"node that failed validation", "<fileSystem><proxyClient clientName=\"search01\"/></fileSystem>", false, true,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useRequest("operationType=\"0\"", c.node);
        begin();
        auto fs = make();
        // ValidateXmlApplicationInfo() is not called here, so the outcome the step depends on is
        // set directly.
        fs->SetXMlValidationStatus(c.validated);
        EXPECT_EQ(fs->SetProxyFSAgent(), c.result);
        EXPECT_EQ(clientProp(6, "Proxy FS Client Id"), c.recorded);
        // The skipped package is only a warning, which is never recorded.
        EXPECT_EQ(m_cache->GetClientError()->getint64(NXInstallManager::KELError::errorCode), 0);
        m_tran->rollbackTran();
    }
}

TEST_F(FileSystemHandlerTest, InitialInstallationUserIsTheIdentifiedUser)
{
    // Created before begin(), so that the rollback after each case does not take the user away.
    const int userId = createUser("alice", "Secret-1", "corp");
    struct Case {
        const char* what;
        std::string attributes;
        CNMessageOrigin origin;
        const char* recordedId;
        const char* recordedName;
    };
    const std::string account = "<clientAuthentication><userAccount userName=\"bob\"/></clientAuthentication>";
    // The attribute text closes the root tag and adds a child without its last bracket, which
    // useRequest() supplies. The first case thus becomes a complete user element followed by the
    // clients, and cutting one character off `account` does the same for the other two.
    const Case cases[] = {
        {"the request's user", "operationType=\"0\"><user userId=\"" + std::to_string(userId) + "\"/",
         CNMessageOrigin::Internal, "", "corp\\alice"},
        {"a local operator's stated account", "operationType=\"0\">" + account.substr(0, account.size() - 1),
         CNMessageOrigin::LocalPeer, "", "bob"},
        {"a remote peer's stated account", "operationType=\"0\">" + account.substr(0, account.size() - 1),
         CNMessageOrigin::RemotePeer, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useRequest(c.attributes, "", 1, c.origin);
        begin();
        // Leaves no authenticated account in the cache, so the user has to come from the request
        // itself.
        m_cache->SetClientAuthenticationEnabled(false);
        m_cache->SetClientAuthenticationInfo(nullptr, false);
        NXKelLog log("");
        SetInitialInstallationUser(log, m_cache.get(), m_tran.get());
        const std::string id = clientProp(5, "Initial Installation User Id");
        // An id is recorded for the internal request, which names a user by id. A stated account
        // gives at most a name: the same XML records "bob" for a local peer and nothing for a
        // remote one.
        EXPECT_EQ(id.empty(), c.origin != CNMessageOrigin::Internal);
        if (!id.empty()) {
            EXPECT_EQ(id, std::to_string(userId));
        }
        const std::string name = clientProp(5, "Initial Installation User Name");
        // An expected name with a domain is checked just for the user part, so the form in which
        // domain and user are joined is left open. The other names must match exactly.
        if (std::string(c.recordedName).find('\\') != std::string::npos) {
            EXPECT_NE(name.find("alice"), std::string::npos) << name;
        } else {
            EXPECT_EQ(name, c.recordedName);
        }
        m_tran->rollbackTran();
    }
}

TEST_F(FileSystemHandlerTest, SubclientPolicyIsSetUnlessTheBackupSetHasOne)
{
    struct Case {
        const char* what;
        int policy; // in the cache
        bool subclientsExist;
        int existing; // the backup set's policy before
        int after;
    };
    // The backup set keeps its policy when two things hold together: subclients existed before,
    // and the set already has a policy. With 77 before, a fresh agent ends at 900 and an existing
    // one stays at 77. The number 77 is a marker; no such policy is seeded.
    const Case cases[] = {
        {"no policy", 0, false, 0, 0},
        {"fresh agent", kGoldPolicy, false, 0, kGoldPolicy},
        {"fresh agent replaces", kGoldPolicy, false, 77, kGoldPolicy},
        {"existing subclients without a policy", kGoldPolicy, true, 0, kGoldPolicy},
        {"existing subclients keep theirs", kGoldPolicy, true, 77, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useRequest("operationType=\"0\"");
        begin();
        m_cache->SetSubClientPolicyId(c.policy);
        auto fs = make();
        // Set by hand, because withAgent() creates a subclient in every case and the rows alone
        // could not tell a fresh agent from an existing one.
        fs->m_bSubClientsExist = c.subclientsExist;
        withAgent(*fs);
        // Backup sets carry no client id, so the set is found through its instance. The same
        // subquery serves the update and the check.
        const std::string backupSet =
            "(SELECT b.id FROM APP_BackupSetName b JOIN APP_InstanceName i ON i.id = b.instanceId "
            "WHERE i.clientId = 5 AND b.name = 'defaultBackupSet')";
        // Planted after withAgent(), which creates the backup set that this updates.
        NXDBQuery(m_tran.get(), "UPDATE APP_BackupSetName SET subclientPolicyId = ? WHERE id = " + backupSet,
                  {DBValue(c.existing)}, nullptr);
        EXPECT_EQ(fs->ConfigureSubClientPolicy(), 0);
        EXPECT_EQ(value("SELECT subclientPolicyId FROM APP_BackupSetName WHERE id = " + backupSet),
                  std::to_string(c.after));
        m_tran->rollbackTran();
    }

    // A policy is wanted but there is no application id to find the backup set with. With policy 0
    // the step succeeds without changing anything, so the policy has to be set for this failure to
    // show.
    useRequest("operationType=\"0\"");
    begin();
    m_cache->SetSubClientPolicyId(kGoldPolicy);
    EXPECT_EQ(make()->ConfigureSubClientPolicy(), -1);
}

// ---- Removal and read back ----------------------------------------------------------

TEST_F(FileSystemHandlerTest, RemovalClearsOnlyTheDDBBackupBitOfAMediaAgent)
{
    struct Case {
        const char* what;
        bool ddb;
        bool mediaAgent;
        long long before;
        long long after;
    };
    // 0x8F1 less the bit 0x800 is 0x0F1, so the other bits must survive. Either condition missing
    // leaves all of 0x8F1 in place.
    const Case cases[] = {
        {"media agent backing up its DDB", true, true, 0x8F1, 0x0F1},
        {"no DDB subclient", false, true, 0x8F1, 0x8F1},
        {"not a media agent", true, false, 0x8F1, 0x8F1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useRequest("operationType=\"6\"");
        begin();
        m_cache->SetUnInstallMode(true);
        auto fs = make();
        const unsigned long subclientId = withAgent(*fs);
        if (c.ddb)
            NXDBQuery(m_tran.get(), "INSERT INTO APP_SubclientProp (subclientId, attrName, attrVal) VALUES (?, ?, '1')",
                      {DBValue(static_cast<long long>(subclientId)), DBValue(NXIM_SUBCLIENT_PROP_DDB_BACKUP)}, nullptr);
        // The installed package 51 is what makes the client a media agent here. The attribute row
        // is written in every case, so its presence alone must not be enough to clear the bit.
        if (c.mediaAgent)
            NXDBQuery(m_tran.get(), "INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 51)", {},
                      nullptr);
        NXDBQuery(m_tran.get(), "INSERT INTO MM_MediaAgent (clientId, attributes) VALUES (5, ?)", {DBValue(c.before)},
                  nullptr);
        EXPECT_TRUE(fs->ClearDDBBackupFlag());
        // The column is read as decimal text: 2289 before and 241 once the bit is cleared.
        EXPECT_EQ(value("SELECT attributes FROM MM_MediaAgent WHERE clientId = 5"), std::to_string(c.after));
        m_tran->rollbackTran();
    }

    // Both conditions are met in this loop, since otherwise the step would succeed without
    // touching the attributes and the fault would not be reached. First the read fails, then the
    // write, and both must be reported as false.
    for (const char* operation : {NXMM_OP_MEDIA_AGENT_ATTRIBUTE_GET, NXMM_OP_MEDIA_AGENT_ATTRIBUTE_SET}) {
        SCOPED_TRACE(operation);
        useRequest("operationType=\"6\"");
        begin();
        auto fs = make();
        const unsigned long subclientId = withAgent(*fs);
        NXDBQuery(m_tran.get(), "INSERT INTO APP_SubclientProp (subclientId, attrName, attrVal) VALUES (?, ?, '1')",
                  {DBValue(static_cast<long long>(subclientId)), DBValue(NXIM_SUBCLIENT_PROP_DDB_BACKUP)}, nullptr);
        NXDBQuery(m_tran.get(), "INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 51)", {},
                  nullptr);
        NxFaultInjection::ScopedArm arm(operation, 1);
        EXPECT_FALSE(fs->ClearDDBBackupFlag());
        m_tran->rollbackTran();
    }
}

TEST_F(FileSystemHandlerTest, ReadBackGivesTheWorkstationFlag)
{
    for (bool laptop : {false, true}) {
        SCOPED_TRACE(laptop);
        useRequest("operationType=\"2\"");
        begin();
        // Stored through the platform's own setter, so the test covers the way back from the
        // client property to the XML field.
        ClientProperties(5).setPersonalWorkstation(laptop, m_tran.get());
        auto fs = make();
        // Starts without a file-system node. The handler has to make one even when the flag is
        // off, so that the reader gets an explicit 0.
        Components response;
        ASSERT_TRUE(fs->FillFileSystemNode(&response));
        const auto* node = response.getObjectAccessor<FileSystem>(Components::fileSystem, false);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getint64(FileSystem::laptopBackup), laptop ? 1 : 0);
        m_tran->rollbackTran();
    }
}

// ---- Skipped file-system agent ------------------------------------------------------

TEST_F(FileSystemHandlerTest, SkippedAgentSucceedsWithoutWriting)
{
    useRequest("operationType=\"0\"", "<fileSystem laptopBackup=\"1\"/>");
    begin();
    // Everything else in this test asks for work: a laptop node, a subclient policy, and an
    // existing type 29 that differs from the handler's 33. With the flag set, none of it may lead
    // to new rows.
    m_cache->SetSkipCreatingFSAgent();
    m_cache->SetSubClientPolicyId(kGoldPolicy);
    auto fs = make();
    fs->m_nExistingFSAppType = kUnixFS;
    // Row counts of the three tables that the steps would add to, joined into one text so that a
    // single comparison covers them. They are taken after the setup and before the first phase.
    const std::string before = value("SELECT count(*) FROM APP_ClientProp") + "/" +
                               value("SELECT count(*) FROM APP_SubclientProp") + "/" +
                               value("SELECT count(*) FROM APP_InstanceName");
    EXPECT_TRUE(fs->ExecutePreInstallPhase());
    EXPECT_TRUE(fs->ExecuteAppManagerActivityPhase());
    EXPECT_TRUE(fs->ExecuteMiscDBActivityPhase());
    // The handler has no application id, which gives -1 in other tests for this method and for
    // ConfigureSubClientPolicy(). The 0 here shows that the skip is decided before the id is
    // looked at.
    EXPECT_EQ(fs->SetApplicationProperties(), 0);
    EXPECT_EQ(fs->ConfigureForLapTop(), 0);
    EXPECT_EQ(fs->ConfigureSubClientPolicy(), 0);
    EXPECT_EQ(value("SELECT count(*) FROM APP_ClientProp") + "/" + value("SELECT count(*) FROM APP_SubclientProp") +
                  "/" + value("SELECT count(*) FROM APP_InstanceName"),
              before);
}

// ---- Platform members the handler calls ---------------------------------------------

TEST_F(FileSystemHandlerTest, MediaAgentAttributesAndPolicyDetachmentKeepOtherRows)
{
    useRequest("operationType=\"0\"");
    begin();
    NXMMDBMediaAgent agent(5);
    EXPECT_EQ(agent.getMediaAgentAttribute(m_tran.get()), 0); // no record yet
    // The arguments after the client are value and mask: bits outside the mask are ignored, so
    // 0xFFFF under 0x0F0 stores 0x0F0. The client had no record before, and the call still
    // succeeds.
    EXPECT_EQ(agent.setMediaAgentAttributeByMask(5, 0xFFFF, 0x0F0, m_tran.get()), 0);
    EXPECT_EQ(agent.getMediaAgentAttribute(m_tran.get()), 0x0F0);
    // Clears the bits of the mask and keeps the rest: 0x0F0 without 0x030 leaves 0x0C0.
    EXPECT_EQ(agent.setMediaAgentAttributeByMask(5, 0x000, 0x030, m_tran.get()), 0);
    EXPECT_EQ(agent.getMediaAgentAttribute(m_tran.get()), 0x0C0);
    // The object was made for client 5, and naming client 6 in the call is refused as misuse.
    EXPECT_EQ(agent.setMediaAgentAttributeByMask(6, 0, 0xFF0, m_tran.get()), NXDB_E_MISUSE);

    // Having no association to detach is a success, so a client without schedules does not fail
    // the swap. The next call differs just in the reason, and 1 is not accepted there.
    EXPECT_EQ(decoupleSchedulesFromPolicy(m_tran.get(), NXSCH_DECOUPLE_APPTYPE_SWAP, 5, 33, 29), 0); // none to detach
    EXPECT_EQ(decoupleSchedulesFromPolicy(m_tran.get(), 1, 5, 33, 29), NXDB_E_MISUSE);

    // Entity names of any message class; a text that is no message is refused.
    std::string xml = "<NXInstallManager_FileSystem><subclientPolicy name=\"Gold\"/><proxyClient "
                      "clientName=\"x\"/></NXInstallManager_FileSystem>";
    NxInstallManagerDBReader reader(m_tran.get());
    // The text is rewritten in place: Gold gets the id 900 of its backup set. No client is named
    // x, and the conversion still returns 0, so success does not mean that every name was found.
    ASSERT_EQ(reader.ConvertEntityNameToId(xml), 0);
    EXPECT_NE(xml.find("id=\"900\""), std::string::npos) << xml;
    std::string junk = "<Nothing/>";
    EXPECT_EQ(reader.ConvertEntityNameToId(junk), NXDB_E_FORMAT);
    // A refused text has to come back unchanged, so the caller still holds what it passed in.
    EXPECT_EQ(junk, "<Nothing/>");
}

} // namespace
