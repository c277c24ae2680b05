// The common information of a client's packages, the configuration
// retrieval and the operation summary of the application processor on a real
// domain database: validation into the request cache (and what carries over
// between the entries of one request), the defaults of GET_DEFAULT_XML, the
// lists a console is offered (storage and subclient policies, servers,
// plans through the local request handler) and who gets them, the retrieval
// per operation, and the summary lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/mm/ArchiveManagerHN.h"
#include "platform/workflow/XMLHandler.h"
#include "tests/support/NXApplicationRunSupport.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXSecurityTestSupport.h"
#include "tests/support/NXWorkerCacheSupport.h"

using namespace nxcachetest;
using NXInstallManager::ClientsComposition;
using NXInstallManager::CommonInfo;
using NXInstallManager::Components;
using NxEntities::StoragePolicyEntity;

namespace {

// SetUp saves this authcode through stored() for company 1, and one retrieval case sends the plain
// text in the request's organization element, where it stands in for a stated user.
constexpr const char* kAcme = "ACME-authcode-5d21";
// The requesting user, stated in the request.
const std::string kUser = "<user userId=\"7\"/>";

// Builds a request of one or more entries, places the request cache on one of them as the client
// worker would, and runs a processor over that entry's components. useRequest comes first because
// it starts the run that the cache, the request and the transaction belong to. After that, entry
// moves the cache and processor builds the object under test. The cache outlives the processors of
// one request, which is what lets a test watch choices pass from one entry to the next.
class ApplicationCommonInfoTest : public NXApplicationRunTest {
public:
    void SetUp() override
    {
        // Names NXSecurityTest rather than the direct base, so a SetUp of NXApplicationRunTest
        // would not run here. The run itself starts later, in useRequest, once a test has its
        // request text.
        NXSecurityTest::SetUp();
        m_expectLogs = true;
        m_secrets.push_back(kAcme);
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        // The expected values of the tests rest on these rows. Client 5 is the client of the
        // requests; clients 6 and 7 hold packages 252 and 9001 and so become the one web server
        // and the one file cache server. Storage policies 10 to 15 each differ from an offered one
        // in a single column, so each shows one reason to be hidden. Subclient 502 puts policy 7
        // in use for client 5, and policy 'Win Quillon' differs from 'Win Gold' by its policyFlags
        // and must not be offered.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'web01', 'web01.example.test', 1), (6, 'search01', 'search01.example.test', 1),"
             " (7, 'cache01', 'cache01.example.test', 1);"
             "INSERT OR IGNORE INTO kelPackage (id, name) VALUES (252, 'Web Search Server'),"
             " (9001, 'File Cache Server'), (600, 'Plain Agent');"
             "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, HighestSP) VALUES (6, 252, 0), (7, 9001, 0),"
             " (2, 20, 24);"
             // Storage policies: three offered, the others hidden by kind or flag.
             "INSERT INTO APP_ArchGroup (id, name, type, flags, deleted) VALUES (7, 'seven', 1, 0, 0),"
             " (8, 'Alpha', 1, 0, 0), (9, 'beta', 1, 0, 0), (10, 'hidden', 1, 64, 0), (11, 'dedup', 1, 256, 0),"
             " (12, 'full', 1, 65536, 0), (13, 'aux', 1, 16384, 0), (14, 'typed', 2, 0, 0), (15, 'gone', 1, 0, 1);"
             // The file-system agent of web01 with its default subclient.
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System'),"
             " (2, 'Windows Policies'), (3, 'Unix Policies');"
             "INSERT INTO APP_InstanceName (id, clientId, appTypeId, name, isDefault) VALUES (500, 5, 33, 'd', 1);"
             "INSERT INTO APP_BackupSetName (id, instanceId, name, isDefault) VALUES (501, 500, 'defaultBackupSet', 1);"
             "INSERT INTO APP_Subclient (id, backupSetId, name, isDefault, dataArchGroupId, useGlobalFilters,"
             " useHNGlobalFilters) VALUES (502, 501, 'default', 1, 7, 1, 0);"
             // Subclient policies of the Hubnode's own client.
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES "
             "(2, 'Subclient Policy Agent', '1'), (3, 'Subclient Policy Agent', '1');"
             "INSERT INTO APP_InstanceName (id, clientId, appTypeId, name, isDefault) VALUES (800, 2, 2, 'pw', 1),"
             " (801, 2, 3, 'pu', 1);"
             "INSERT INTO APP_BackupSetName (id, instanceId, name, policyFlags) VALUES (900, 800, 'Win Gold', 0),"
             " (901, 800, 'Win Quillon', 65536), (902, 801, 'Unix Gold', 0);"
             "INSERT INTO APP_Subclient (id, backupSetId, name, isDefault, dataArchGroupId) VALUES "
             "(910, 900, 'default', 1, 8), (911, 901, 'default', 1, 8), (912, 902, 'default', 1, 9);"
             "INSERT INTO APP_Plan (id, name) VALUES (1, 'Gold plan'), (2, 'Bronze plan');");
        // The column takes what stored() makes of the authcode while the request carries the plain
        // text, so the authcode case covers the match between the two forms.
        exec("INSERT INTO APP_Company (id, name, authcode) VALUES (1, 'Acme', '" + stored(kAcme) + "')");
    }
    // A request of the operation with `entries` (XML of each <clients>
    // element's content after the client), top-level `attributes` and
    // top-level child elements `children`.
    void useRequest(int operation, const std::vector<std::string>& entries, const std::string& attributes = "",
                    CNMessageOrigin origin = CNMessageOrigin::Internal, const std::string& children = "")
    {
        // Children go in before the clients elements, at the level of the request itself. That is
        // where a user or an organization identifies the requester.
        std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(operation) +
                          "\" requestType=\"1\" localeId=\"0\" " + attributes + ">" + children;
        // Each entry names the same client, web01, so a difference between entries comes from
        // their components and from what the cache kept.
        for (const std::string& entry : entries)
            xml += "<clients><clientInfo><client><clientEntity clientName=\"web01\"/></client></clientInfo>" + entry +
                   "</clients>";
        xml += "</NXInstallManager_ClientSetup>";
        startRun(xml, origin);
        // A fatal assertion inside startRun leaves that function but not this one. Without this
        // check the lines below would go on with a cache that may not have been set up.
        if (HasFatalFailure())
            return;
        // Operation and request type must be in the cache before entry() is called, because
        // entry() reads both back from it.
        m_cache->SetClientOperation(operation);
        m_cache->SetRequestType(NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
        m_cache->SetDBTran(m_tran.get());
        entry(0, 5);
    }
    // Moves the cache to entry `index`, for client `clientId`.
    void entry(int index, unsigned long clientId)
    {
        // Taken from the cache and handed back to it, so moving to another entry keeps the
        // operation and request type that useRequest or the test has set.
        const int operation = m_cache->GetClientOperation();
        setEntryAsWorker(*m_cache,
                         {.index = index,
                          .operation = operation,
                          .requestType = m_cache->GetRequestType(),
                          .clientId = static_cast<int>(clientId),
                          .osId = 0,
                          .previousRelease = 0},
                         m_tran.get());
        // Host name and operating system are set after the move to the entry. A test that needs
        // another system has to set it after calling entry(), or Windows replaces it.
        m_cache->SetClientHostName("web01.example.test");
        App::OperatingSystem os;
        os.setstring(App::OperatingSystem::osType, "Windows");
        m_cache->SetClientOperatingSystem(os);
    }
    // Points into the request itself, not to a copy, so a test can read here what the processor
    // filled in. The index has to be below the number of entries given to useRequest.
    Components* components(int index)
    {
        auto& entry = m_request->getlistobject(ClientSetup::clients, false)->item<ClientsComposition>(index);
        return entry.getObjectAccessor<Components>(ClientsComposition::components, false);
    }
    // Replaces the processor of the previous call, so a reference obtained earlier is dangling
    // after the next call. What has to survive from one processor to the next is in m_cache, which
    // is passed to both.
    NXInstallManagerApplicationProcessor& processor(int index = 0, CNMessageList* addOns = nullptr)
    {
        m_processor = std::make_unique<NXInstallManagerApplicationProcessor>(components(index), addOns, m_cache.get(),
                                                                             m_tran.get());
        return *m_processor;
    }
    // Runs on the transaction that processor() passes on, so a retrieval sees the change without a
    // commit. NXDB_NO_ROW counts as success because an INSERT or UPDATE has no rows to return.
    void sql(const std::string& text)
    {
        const int rc = NXDBQuery(m_tran.get(), text, {}, nullptr);
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << text << " [" << rc << "]";
    }

    // Counts lines, not occurrences: a line that holds the text twice adds 1.
    long countLog(const std::string& text)
    {
        long n = 0;
        for (const std::string& line : logLines())
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    // A missing list and an empty one both give an empty vector, so an expectation of {} accepts
    // either. The order of the list is kept, which makes the comparisons check the sorting too.
    static std::vector<std::string> names(const CNMessageList* list, CNFieldKey name)
    {
        std::vector<std::string> out;
        if (list)
            for (const CNMessageBase& item : *list)
                out.push_back(item.getstring(name));
        return out;
    }
    // As with names(), a response without a plan list yields an empty vector instead of a failure.
    static std::vector<std::string> planNames(const CommonInfo& common)
    {
        std::vector<std::string> out;
        if (const CNMessageList* plans = common.getlistobject(CommonInfo::plans))
            for (const CNMessageBase& plan : *plans)
                out.push_back(plan.getstring(NxEntities::PlanEntity::planName));
        return out;
    }

    long long clientError() { return errorCode(*m_cache); }
};

using Strings = std::vector<std::string>;

// ---- Request side -----------------------------------------------------------------

TEST_F(ApplicationCommonInfoTest, ValidatedChoicesCarryOverToLaterEntriesWithoutCommonInformation)
{
    // Entry 0 has no choices to inherit. Entry 1 asks for "SEVEN" and must find the row 'seven',
    // so the name is matched without regard to case. Entry 2 is empty and repeats the values of
    // entry 1. Entry 3 changes the policy to 8 and the filter to 1 but leaves out
    // useExistingStoragePolicy, which therefore stays true from entry 1.
    useRequest(NXInstallManager::INSTALL_CLIENT,
               {"<components/>",
                "<components><commonInfo globalFilter=\"0\" useExistingStoragePolicy=\"1\"><storagePolicy "
                "name=\"SEVEN\"/></commonInfo></components>",
                "<components/>",
                "<components><commonInfo globalFilter=\"1\"><storagePolicy id=\"8\"/></commonInfo></components>"});
    // A global filter of -1 means that no entry so far has stated one, which keeps it apart from a
    // stated 0.
    struct Expect {
        int storagePolicy;
        bool useExisting;
        int globalFilter;
    } const expected[] = {{0, false, -1}, {7, true, 0}, {7, true, 0}, {8, true, 1}};
    // The entries must run in ascending order on the one cache, since entries 2 and 3 expect what
    // entry 1 left there. A new processor per entry shows that the values do not travel in the
    // processor.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        entry(i, 5);
        auto& common = processor(i);
        EXPECT_TRUE(common.FillCommonInfoForComponents());
        ASSERT_TRUE(common.ValidateCommonInformationForComponents()) << common.GetErrorString();
        EXPECT_EQ(m_cache->GetStoragePolicyId(), expected[i].storagePolicy);
        EXPECT_EQ(m_cache->GetUseExistingSP(), expected[i].useExisting);
        EXPECT_EQ(m_cache->GetGlobalFilterValue(), expected[i].globalFilter);
    }
    // The name of a policy given by id is filled in.
    auto* policy = components(3)
                       ->getObjectAccessor<CommonInfo>(Components::commonInfo, false)
                       ->getObjectAccessor<StoragePolicyEntity>(CommonInfo::storagePolicy, false);
    EXPECT_EQ(policy->getstring(StoragePolicyEntity::name), "Alpha");
}

// Covers a name without a row, policy 15, whose row is marked deleted, and id 4242, which has no
// row. A deleted policy is thus refused in the same way as one that does not exist.
TEST_F(ApplicationCommonInfoTest, UnknownStoragePolicyFailsValidation)
{
    for (const char* policy : {"name=\"no such policy\"", "id=\"15\"", "id=\"4242\""}) {
        SCOPED_TRACE(policy);
        useRequest(NXInstallManager::INSTALL_CLIENT,
                   {std::string("<components><commonInfo><storagePolicy ") + policy + "/></commonInfo></components>"});
        EXPECT_FALSE(processor().ValidateCommonInformationForComponents());
        EXPECT_EQ(clientError(), static_cast<long long>(NX_MSG_STORAGE_POLICY_UNKNOWN));
        // The refused id must not stay in the cache, where a later entry without common
        // information would take it over.
        EXPECT_EQ(m_cache->GetStoragePolicyId(), 0);
    }
}

TEST_F(ApplicationCommonInfoTest, DefaultRequestGetsEmptyChoicesAndNoNameResolution)
{
    useRequest(NXInstallManager::GET_DEFAULT_XML, {"<components/>"});
    // Two steps are checked together: the fill writes the defaults into the request's own
    // components, and the validation then carries them to the cache. That is why the same filter
    // value 2 is expected in both places below.
    auto& common = processor();
    EXPECT_TRUE(common.FillCommonInfoForComponents());
    ASSERT_TRUE(common.ValidateCommonInformationForComponents());
    const auto* info = components(0)->getObjectAccessor<CommonInfo>(Components::commonInfo, false);
    ASSERT_NE(info, nullptr);
    const auto* policy = info->getObjectAccessor(CommonInfo::storagePolicy);
    ASSERT_NE(policy, nullptr);
    // An unset name could read as empty text too, so isSet is what proves that the element is
    // really offered to the caller.
    EXPECT_TRUE(policy->isSet(StoragePolicyEntity::name));
    EXPECT_EQ(policy->getstring(StoragePolicyEntity::name), "");
    EXPECT_EQ(policy->getint64(StoragePolicyEntity::id), 0);
    EXPECT_EQ(info->getint64(CommonInfo::useExistingStoragePolicy), 0);
    EXPECT_EQ(info->getint64(CommonInfo::globalFilter), 2);
    EXPECT_EQ(m_cache->GetGlobalFilterValue(), 2);
    EXPECT_EQ(m_cache->GetUseExistingSP(), false);
    // The empty policy name must not be looked up as a name, or validation would fail with the
    // unknown policy message as in the test above.
    EXPECT_EQ(clientError(), 0);

    // Any other operation leaves the components as they are.
    useRequest(NXInstallManager::INSTALL_CLIENT, {"<components/>"});
    EXPECT_TRUE(processor().FillCommonInfoForComponents());
    EXPECT_FALSE(components(0)->isSet(Components::commonInfo));
}

// ---- Response side ----------------------------------------------------------------

TEST_F(ApplicationCommonInfoTest, RetrievalOffersWhatTheRequesterMayPick)
{
    // Both lists are in order of name, not of id: the policies have the ids 8, 9 and 7, and the
    // plans 2 and 1.
    const Strings policies{"Alpha", "beta", "seven"};
    const Strings plans{"Bronze plan", "Gold plan"};
    // The first group of fields sets up the request and the cache, the rest is what the response
    // must hold. An empty list means that nothing of that kind may be offered.
    struct Case {
        const char* name;
        unsigned long clientId;
        std::string attributes;
        std::string children;
        CNMessageOrigin origin;
        bool clientAuthentication;
        const char* osType;
        long long globalFilter;
        long long policyInUse; // 0: none
        Strings storagePolicies;
        Strings subclientPolicies;
        Strings plans;
    };
    // Read the cases as two gates. With client authentication on, a requester who is not
    // identified gets neither storage nor subclient policies, and a job id from a remote peer does
    // not identify one. Plans need an identified requester even with client authentication off; a
    // valid authcode is enough. The operating system picks the subclient policies, so NetWare gets
    // none. The filter and the policy in use are reported even where the lists are withheld.
    const std::vector<Case> cases = {
        {"identified user, Windows client",
         5,
         "",
         kUser,
         CNMessageOrigin::Internal,
         true,
         "Windows",
         1,
         7,
         policies,
         {"Win Gold"},
         plans},
        {"fresh Unix client",
         0,
         "",
         kUser,
         CNMessageOrigin::Internal,
         false,
         "Unix",
         2,
         0,
         policies,
         {"Unix Gold"},
         plans},
        {"unidentified user under client authentication",
         5,
         "",
         "",
         CNMessageOrigin::Internal,
         true,
         "Windows",
         1,
         7,
         {},
         {},
         {}},
        {"remote request with a job id and no user",
         5,
         "jobId=\"55\"",
         "",
         CNMessageOrigin::RemotePeer,
         true,
         "Windows",
         1,
         7,
         {},
         {},
         {}},
        {"unidentified user without client authentication",
         5,
         "",
         "",
         CNMessageOrigin::Internal,
         false,
         "Windows",
         1,
         7,
         policies,
         {"Win Gold"},
         {}},
        {"other operating system",
         5,
         "",
         kUser,
         CNMessageOrigin::Internal,
         false,
         "NetWare",
         1,
         7,
         policies,
         {},
         plans},
        {"valid authcode",
         5,
         "",
         "<organization authcode=\"" + std::string(kAcme) + "\"/>",
         CNMessageOrigin::Internal,
         false,
         "Windows",
         1,
         7,
         policies,
         {"Win Gold"},
         plans},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useRequest(NXInstallManager::GET_CLIENT_CONFIG, {"<components/>"}, c.attributes, c.origin, c.children);
        // useRequest has already placed the entry for client 5, so it is placed again for the
        // client of the case. Authentication and operating system follow, because entry() sets
        // Windows.
        entry(0, c.clientId);
        m_cache->SetClientAuthenticationEnabled(c.clientAuthentication);
        App::OperatingSystem os;
        os.setstring(App::OperatingSystem::osType, c.osType);
        m_cache->SetClientOperatingSystem(os);

        auto& retrieval = processor();
        ASSERT_TRUE(retrieval.InitializeAndValidateXML()) << retrieval.GetErrorString();
        Components response;
        ASSERT_TRUE(retrieval.RetrieveApplicationConfiguration(&response)) << retrieval.GetErrorString();
        EXPECT_EQ(clientError(), 0);
        const auto* common = response.getObjectAccessor<CommonInfo>(Components::commonInfo, false);
        ASSERT_NE(common, nullptr);
        EXPECT_EQ(common->getint64(CommonInfo::globalFilter), c.globalFilter);
        const auto* policy = common->getObjectAccessor(CommonInfo::storagePolicy);
        ASSERT_NE(policy, nullptr);
        EXPECT_EQ(policy->getint64(StoragePolicyEntity::id), c.policyInUse);
        EXPECT_EQ(policy->getstring(StoragePolicyEntity::name), c.policyInUse ? "seven" : "");
        // The flag follows from the policy in use: 7 gives 1, and a client with none, such as the
        // fresh one with id 0, gives 0.
        EXPECT_EQ(common->getint64(CommonInfo::useExistingStoragePolicy), c.policyInUse ? 1 : 0);
        EXPECT_EQ(names(common->getlistobject(CommonInfo::availableStoragePolicies), StoragePolicyEntity::name),
                  c.storagePolicies);
        EXPECT_EQ(
            names(common->getlistobject(CommonInfo::subclientPolicies), NxEntities::GenericEntity::subclientPolicyName),
            c.subclientPolicies);
        EXPECT_EQ(planNames(*common), c.plans);
        // The 24 is the HighestSP seeded for package 20 on client 2, the Hubnode's own client, and
        // does not depend on the requesting client.
        EXPECT_EQ(common->getint64(CommonInfo::hubnodeServicePack), 24);
        // Web and file cache servers are expected in every case, including those where the
        // requester gets no policies or plans.
        const CNMessageList* web = common->getlistobject(CommonInfo::webServers);
        ASSERT_NE(web, nullptr);
        ASSERT_EQ(web->size(), 1u);
        EXPECT_EQ((*web)[0]
                      .getObjectAccessor(NXInstallManager::AvailableWebServers::client)
                      ->getstring(NxEntities::ClientEntity::clientName),
                  "search01");
        const CNMessageList* cache = common->getlistobject(CommonInfo::fileCacheServers);
        ASSERT_NE(cache, nullptr);
        ASSERT_EQ(cache->size(), 1u);
        EXPECT_EQ((*cache)[0]
                      .getObjectAccessor(NXInstallManager::AvailableFileCacheServers::client)
                      ->getstring(NxEntities::ClientEntity::clientName),
                  "cache01");
        // The policy id comes from the default subclient of the subclient policy: 'Win Gold' has
        // subclient 910 with storage policy 8, 'Unix Gold' has 912 with 9. The check for an empty
        // list keeps [0] from reading past its end.
        if (!c.subclientPolicies.empty()) {
            const CNMessageBase& first = (*common->getlistobject(CommonInfo::subclientPolicies))[0];
            EXPECT_EQ(first.getint64(NxEntities::GenericEntity::storagePolicyId), c.osType[0] == 'W' ? 8 : 9);
        }
    }
    // The authcode went to the request handler, never into the log.
    EXPECT_GE(countLog("authcode=\"********\""), 1);
}

// Separates reads the retrieval cannot do without from those it can. A failure to read the policy
// in use, its name or the policy list ends it; web servers, subclient policies, plans and the
// global filter may fail and the call still succeeds.
TEST_F(ApplicationCommonInfoTest, RetrievalFailuresAndWhatTheyStop)
{
    // The two expectations are independent: the call can return false and leave the client error
    // at 0, as it does when the policy in use or its name cannot be read.
    struct Case {
        const char* name;
        const char* operation;
        bool fails;
        long long message;
    } const cases[] = {
        {"storage policy in use unreadable", NXIM_OP_CLIENT_SP, true, 0},
        {"storage policies unreadable", NXMM_OP_ARCH_GROUP_LIST, true, NX_MSG_STORAGE_POLICIES_UNREADABLE},
        {"name of the policy in use unreadable", NXIM_OP_ENTITY_ID_TO_NAME, true, 0},
        {"web servers unreadable", NXIM_OP_WEB_SEARCH_SERVERS, false, 0},
        {"subclient policies unreadable", NXAM_OP_CLIENT_APP_LIST, false, 0},
        {"plans unreadable", NXWF_OP_HANDLE_XML_REQ, false, 0},
        {"global filter unreadable", NXIM_OP_CLIENT_GLOBAL_FILTER, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A user is stated because plans go to an identified requester, so the plans case has a
        // read that can fail.
        useRequest(NXInstallManager::GET_CLIENT_CONFIG, {"<components/>"}, "", CNMessageOrigin::Internal, kUser);
        auto& retrieval = processor();
        Components response;
        // Armed after the request is set up, so the fault meets the retrieval and not the
        // preparation. It is local to the loop body, which keeps it out of the next case.
        NxFaultInjection::ScopedArm arm(c.operation, 9);
        EXPECT_EQ(retrieval.RetrieveApplicationConfiguration(&response), !c.fails);
        EXPECT_EQ(clientError(), c.message);
    }
    // A policy in use of 1 is none.
    useRequest(NXInstallManager::GET_CLIENT_CONFIG, {"<components/>"});
    // Changes web01's default subclient from policy 7 to 1. It comes after useRequest so that it
    // runs on the transaction this retrieval reads from.
    sql("UPDATE APP_Subclient SET dataArchGroupId = 1 WHERE id = 502");
    Components response;
    ASSERT_TRUE(processor().RetrieveApplicationConfiguration(&response));
    const auto* common = response.getObjectAccessor<CommonInfo>(Components::commonInfo, false);
    EXPECT_EQ(common->getint64(CommonInfo::useExistingStoragePolicy), 0);
    // The storagePolicy element is still present, but its id is left unset instead of being
    // reported as 1.
    EXPECT_FALSE(common->getObjectAccessor(CommonInfo::storagePolicy)->isSet(StoragePolicyEntity::id));
}

TEST_F(ApplicationCommonInfoTest, RetrievalPerOperation)
{
    // Gives web01 one installed package. The requests below name no packages themselves, so this
    // row is where the single package in their responses comes from.
    sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 1)");
    // A request of type 3 leaves the response as it is.
    useRequest(NXInstallManager::GET_CLIENT_CONFIG, {"<components/>"});
    // Has to follow useRequest, which sets the type for clients with packages. The request text
    // still says requestType 1, so the retrieval must go by the value in the cache.
    m_cache->SetRequestType(NXInstallManager::RequestType_NXD_SYNC);
    {
        Components response;
        ASSERT_TRUE(processor().RetrieveApplicationConfiguration(&response));
        EXPECT_FALSE(response.isSet(Components::packages));
        EXPECT_FALSE(response.isSet(Components::commonInfo));
    }
    // A client list names each package's own record and no common information.
    useRequest(NXInstallManager::GET_CLIENT_LIST, {"<components/>"});
    {
        auto& retrieval = processor();
        ASSERT_TRUE(retrieval.InitializeAndValidateXML()) << retrieval.GetErrorString();
        Components response;
        ASSERT_TRUE(retrieval.RetrieveApplicationConfiguration(&response));
        EXPECT_FALSE(response.isSet(Components::commonInfo));
        EXPECT_FALSE(response.isSet(Components::fileSystem));
        ASSERT_NE(response.getlistobject(Components::packages), nullptr);
        EXPECT_EQ(response.getlistobject(Components::packages)->size(), 1u);
    }
    // A configuration request gets the package's own configuration too. A
    // package whose own record was retrieved (its retrieve status is 1) does
    // not stop the retrieval when the rest of its configuration fails.
    for (bool fail : {false, true}) {
        // The failing pass runs second, so the line it logs cannot be counted in the pass that
        // expects none.
        SCOPED_TRACE(fail);
        useRequest(NXInstallManager::GET_CLIENT_CONFIG, {"<components/>"});
        auto& retrieval = processor();
        ASSERT_TRUE(retrieval.InitializeAndValidateXML()) << retrieval.GetErrorString();
        ASSERT_EQ(retrieval.GetApplicationObjects().size(), 1u);
        Components response;
        // Held by pointer so that the fault can be armed in one pass only and still last until the
        // end of that pass. Arming it after InitializeAndValidateXML lets the package object be
        // built first, so the failure falls in the retrieval.
        std::unique_ptr<NxFaultInjection::ScopedArm> arm;
        if (fail)
            arm = std::make_unique<NxFaultInjection::ScopedArm>(NXAM_OP_CLIENT_LOOKUP, 1);
        EXPECT_TRUE(retrieval.RetrieveApplicationConfiguration(&response));
        // The fault costs the response its fileSystem part and nothing else: the package's own
        // record and the common information, checked next, are there in both passes.
        EXPECT_EQ(response.isSet(Components::fileSystem), !fail);
        EXPECT_TRUE(response.isSet(Components::commonInfo));
        EXPECT_EQ(response.getlistobject(Components::packages)->size(), 1u) << "the package's own record";
        EXPECT_EQ(clientError(), 0);
        EXPECT_EQ(countLog("Continue for next package..."), fail ? 1 : 0);
    }
}

// ---- Operation summary ------------------------------------------------------------

TEST_F(ApplicationCommonInfoTest, SummaryNamesClientOperationAndPackages)
{
    const std::string a(6, '\t');
    const std::string b(7, '\t');
    // Rebuilds the column layout of the summary: the label is padded or cut to 20 characters, the
    // colon padded to 5 and the value padded or cut to 25. "web01.example.test" has 18 characters
    // and so ends in 7 spaces, which are part of the comparison.
    auto line = [](const char* label, const std::string& value) {
        char text[128];
        std::snprintf(text, sizeof text, "%-20.20s %-5.5s %-25.25s", label, ":", value.c_str());
        return std::string(text);
    };
    // Package 1 is named before 4242 here and comes after it in the summary, so the expected text
    // shows that the request's order is not simply kept.
    useRequest(NXInstallManager::INSTALL_CLIENT,
               {"<components><packages packageId=\"1\"/><packages packageId=\"4242\"/></components>"});
    // The name has 39 characters. It is set after useRequest, which would otherwise put the
    // entry's client in place again.
    const std::string longName = "a-client-name-longer-than-25-characters";
    m_cache->SetClientName(longName);
    auto& summary = processor();
    ASSERT_TRUE(summary.InitializeAndValidateXML()) << summary.GetErrorString();
    // An install lists the packages in dependency order: the unknown package
    // (rank 0) before the file system.
    const std::string expected =
        "\n" + a + std::string(24, '=') + " OPERATION SUMMARY" + std::string(22, '=') + "\n" + a +
        line("Client Name", longName) + "\n" + a + line("Client Host Name", "web01.example.test") + "\n" + a +
        line("Operation Type", "INSTALL_CLIENT") + "\n" + a + "Package Names        :     \n" + b + "+ \n" + b +
        "+ File System\n" + a + std::string(22, '=') + " E N D  S U M M A R Y " + std::string(21, '=') + "\n";
    EXPECT_EQ(summary.GetOperationSummary(), expected);
    // These two checks look at the expected text, not at the summary. They make sure that line()
    // did cut the name after "than", so the comparison above really covers the limit of 25.
    EXPECT_NE(expected.find("a-client-name-longer-than"), std::string::npos);
    EXPECT_EQ(expected.find("a-client-name-longer-than-"), std::string::npos) << "cut to 25 characters";
    // The unknown package is only logged.
    EXPECT_GE(countLog("Failed to get Component name from Id [4242]"), 1);
    EXPECT_EQ(clientError(), 0);
    // The log line carries the full name; the cut to 25 characters belongs to the summary table.
    EXPECT_GE(countLog("Operation INSTALL_CLIENT with packages for " + longName), 1);

    // Only an add-on: no package line.
    useRequest(NXInstallManager::INSTALL_CLIENT, {"<components/>"});
    // The components are empty and the add-on list is the only work of this request. Its
    // application type 33 is the one seeded as 'Windows File System'.
    CNMessageList addOns(NXInstallManager::AddOnComponents::classDef());
    addOns.append().setint64(NXInstallManager::AddOnComponents::appTypeId, 33);
    auto& addOnOnly = processor(0, &addOns);
    ASSERT_TRUE(addOnOnly.InitializeAndValidateXML()) << addOnOnly.GetErrorString();
    const std::string text = addOnOnly.GetOperationSummary();
    // Package lines are the ones that start with "+ ", so its absence shows that the add-on was
    // not listed as a package.
    EXPECT_EQ(text.find("+ "), std::string::npos);
    // Without packages the log says "for" directly after the operation. The line of the first
    // request reads "with packages for", so it cannot satisfy this search.
    EXPECT_GE(countLog("Operation INSTALL_CLIENT for web01"), 1);
}

} // namespace
