// The information common to all packages of a client entry
// (Components.commonInfo): on the way in the storage policy, the
// use-existing-storage-policy choice and the global filter choice, which go
// into the request cache for the subclient configuration of every package;
// on the way out, when a client's configuration is retrieved, the client's
// current choices and the lists a console offers for a new agent.
//
// The three cache values are kept from one client entry to the next of the
// same request: an entry without common information configures its packages
// with what an earlier entry of the request set.
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "application/NXInstallMgrCommon.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/ApiMessages.h"
#include "platform/message/AppMessages.h"
#include "platform/mm/ArchiveManagerHN.h"
#include "platform/workflow/XMLHandler.h"

using NXInstallManager::CommonInfo;
using NXInstallManager::Components;
using NxEntities::GenericEntity;
using NxEntities::PlanEntity;
using NxEntities::StoragePolicyEntity;

namespace {

// Global filter choice of a subclient that follows the Hubnode's setting.
constexpr int kGlobalFilterFollowHubnode = 2;
// Storage policy ids below this name no policy (1 is "none assigned").
constexpr std::uint64_t kFirstStoragePolicy = 2;
// The Hubnode package.
constexpr int kHubnodePackageId = 20;
// Content-indexing clusters are listed for clients of a release above this.
constexpr int kLastReleaseWithoutClusters = 14;

// Storage policy kinds that are never offered, and the flags that keep a
// policy from the list (with the reason logged).
constexpr std::uint64_t kHiddenPolicyTypes[] = {2, 4, 5, 8};
// Pairs one flag bit with the log text for a policy left out because of it. The text is used
// directly as the format string of LogMessageV with the policy name as its single argument, so
// each reason must hold exactly one %s.
struct PolicySkip {
    std::uint64_t flag;
    const char* reason;
};
// Order counts: the first entry whose bit is set supplies the logged reason. A policy with flags
// 0x4100 matches both 0x100 and 0x4000, but is logged once, as a global de-duplication policy.
constexpr PolicySkip kPolicySkips[] = {
    {0x40, "Skipping Storage policy [%s], as it is hidden"},
    {0x100, "Skipping Storage policy [%s], as it is global de-duplication policy"},
    {0x10000, "Skipping Storage policy [%s], as it is de-duplication policy and reached its limits."},
    {0x4000, "Skipping Storage policy [%s], as it is a global aux copy policy."},
};

// Subclient policies of the Quillon kind are never offered.
constexpr int kQuillonPolicyFlag = 0x10000;
// Agent types of the subclient policies offered to Windows and Unix clients.
constexpr unsigned long kWindowsPolicyAgentType = 2;
constexpr unsigned long kUnixPolicyAgentType = 3;

// The plan request's subtype of server and workstation backup plans.
constexpr std::int64_t kPlanSubtypeServerBackup = 33;

bool isDatabaseError(int rc)
{
    // Code 100 passes as "nothing found" rather than as a failure, so callers go on with whatever
    // their output holds, often an empty list or a preset value.
    return rc != 0 && rc != 100;
}

// Storage policies by name without regard to case; an entity without a name
// never comes first.
bool policyNameLess(const StoragePolicyEntity& a, const StoragePolicyEntity& b)
{
    if (!a.isSet(StoragePolicyEntity::name) || !b.isSet(StoragePolicyEntity::name))
        return false;
    // Ignoring case puts "alpha" before "Beta"; a plain byte comparison would put the capital B
    // first.
    return strcasecmp(a.getstring(StoragePolicyEntity::name).c_str(), b.getstring(StoragePolicyEntity::name).c_str()) <
           0;
}

// Copies `items` into the record list `list` (created when absent).
template <class T>
void setList(CNMessageBase& owner, CNFieldKey key, const std::vector<T>& items)
{
    // Records are appended, so entries already in the list stay. With no items the list is still
    // created and left empty, which differs from a field that was never touched.
    CNMessageList* list = owner.getlistobject(key, true);
    for (const T& item : items)
        list->push_back(item);
}

} // namespace

// ---- Request side -----------------------------------------------------------------

bool NXInstallManagerApplicationProcessor::FillCommonInfoForComponents()
{
    // Puts default common information into the request's components, and only there: the cache is
    // not written here. The defaults reach the cache only if
    // ValidateCommonInformationForComponents later reads them from m_pComponents.
    const char* function = "FillCommonInfoForComponents";
    // Other operations get no defaults. Writing them would make the validation step overwrite the
    // use-existing choice and the filter that an earlier client entry left in the cache.
    if (m_pCache->GetClientOperation() != NXInstallManager::GET_DEFAULT_XML)
        return true;
    ClearError();
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for common component information started");
    m_log.LogMessage(function, NX_LOG_INFO, "Common Info for Components is not given in XML. ");
    CommonInfo common;
    auto* policy = common.getObjectAccessor<StoragePolicyEntity>(CommonInfo::storagePolicy, true);
    policy->setstring(StoragePolicyEntity::name, "");
    // Id 0 lies below kFirstStoragePolicy, so it selects no policy.
    policy->setint64(StoragePolicyEntity::id, 0);
    common.setint64(CommonInfo::useExistingStoragePolicy, 0);
    common.setint64(CommonInfo::globalFilter, kGlobalFilterFollowHubnode);
    // Sets commonInfo without looking whether one is already there, so a call for an entry that
    // has its own would replace it.
    m_pComponents->setObjectAccessor(Components::commonInfo, common);
    return true;
}

// Resolves the requested storage policy and moves up to three values into the cache. The policy
// comes first: if its lookup fails, the method returns before the other two values are stored, and
// those keep what an earlier entry set.
bool NXInstallManagerApplicationProcessor::ValidateCommonInformationForComponents()
{
    const char* function = "ValidateCommonInformationForComponents";
    ClearError();
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for common component information started");
    // The false argument asks for the object without creating it, so that an entry without common
    // information can be told apart from an empty one. Absence is not an error and leaves the
    // cache as it is.
    CommonInfo* common = m_pComponents->getObjectAccessor<CommonInfo>(Components::commonInfo, false);
    if (!common) {
        m_log.LogMessage(function, NX_LOG_INFO, "Common Info for Components is not given in XML. ");
        return true;
    }
    auto* policy = common->getObjectAccessor<StoragePolicyEntity>(CommonInfo::storagePolicy, false);
    if (policy) {
        m_log.LogMessage(function, NX_LOG_INFO, "Storage policy object information is present. ");
        // A name takes precedence over an id. With both given, the lookup goes from name to id;
        // the id-to-name direction is used only when the name is empty.
        const bool named = !policy->getstring(StoragePolicyEntity::name).empty();
        // Only logs. Outside GET_DEFAULT_XML the entity still goes through the lookup below, whose
        // result decides whether validation goes on.
        if (!named && policy->getint64(StoragePolicyEntity::id) == 0)
            m_log.LogMessage(function, NX_LOG_INFO, "SP configuration information is missing. ");
        // A default-XML request may carry the placeholder policy from FillCommonInfoForComponents,
        // which has id 0 and nothing to look up. The database check and the cached policy id are
        // therefore skipped, while the two settings further down are cached in this mode as well.
        if (m_pCache->GetClientOperation() != NXInstallManager::GET_DEFAULT_XML) {
            NxInstallManagerDBReader reader(m_pDBTran);
            // Both conversions work on the entity in the request itself, so the id read back
            // afterwards is the resolved one when the request gave only a name.
            const int rc = named ? reader.ConvertEntityNameToId(*policy) : reader.ConvertEntityIdToName(*policy);
            if (rc != 0) {
                RecordClientError(NX_MSG_STORAGE_POLICY_UNKNOWN);
                m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get Storage  name from Id");
                return false;
            }
            // An id of 0 is not stored, so a policy id cached for an earlier entry of the same
            // request survives.
            if (policy->getint64(StoragePolicyEntity::id) != 0)
                m_pCache->SetStoragePolicyId(static_cast<int>(policy->getint64(StoragePolicyEntity::id)));
        }
    }
    // isSet separates a given 0 from a missing value: a given 0 stores false, while a missing
    // field keeps the earlier entry's choice. The global filter below follows the same rule.
    if (common->isSet(CommonInfo::useExistingStoragePolicy)) {
        m_log.LogMessage(function, NX_LOG_INFO, "Subclient configuration information is given. ");
        m_pCache->SetUseExistingSP(common->getint64(CommonInfo::useExistingStoragePolicy) != 0);
    }
    if (common->isSet(CommonInfo::globalFilter))
        m_pCache->SetGlobalFilterValue(static_cast<int>(common->getint64(CommonInfo::globalFilter)));
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for common component information succeeded");
    return true;
}

// ---- Response side ----------------------------------------------------------------

int NXInstallManagerApplicationProcessor::GetGlobalFilterValue(int& value)
{
    // The caller must preset value, because it is left alone for a client without an id.
    // RetrieveCommonApplicationConfig presets 2, so a new client is reported as following the
    // Hubnode's setting.
    const char* function = "GetGlobalFilterValue";
    const unsigned long clientId = m_pCache->GetClientId();
    if (clientId == 0)
        return 0;
    m_log.LogMessage(function, NX_LOG_DEBUG, "Getting value for global filter");
    // The code is passed on unfiltered, including 100. The caller copies the value into the
    // response only when the code is 0.
    const int rc = NxInstallManagerDBReader(m_pDBTran).GetGlobalFilterValueforGivenClient(clientId, value);
    m_log.LogMessageV(function, NX_LOG_DEBUG, "global filter value is %d", value);
    return rc;
}

// Returns 0 both when a policy is found and when there is none, so the caller has to judge by
// policyId. It must start that at 0, since a client without an id returns before it is written.
int NXInstallManagerApplicationProcessor::GetStoragePolicyInUseForClient(std::uint64_t& policyId)
{
    const char* function = "GetStoragePolicyInUseForClient";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Getting any storage policy that is in use by a client");
    const unsigned long clientId = m_pCache->GetClientId();
    if (clientId == 0) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "This is a fresh install of client, skipping GetStoragePolicyInUseForClient()");
        return 0;
    }
    // Reading into a local keeps the caller's value unchanged if the query fails.
    std::uint64_t id = 0;
    const int rc = NxInstallManagerDBReader(m_pDBTran).GetSPforGivenClient(clientId, id);
    // With code 100 the method carries on and hands back id, which is 0 unless the reader changed
    // it.
    if (isDatabaseError(rc)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "For client %d, there is no SP configured. return code %d",
                          static_cast<int>(clientId), rc);
        return rc;
    }
    policyId = id;
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Returning SP %lu", static_cast<unsigned long>(policyId));
    return 0;
}

// Whether the lists offered to a user are left empty: client authentication
// is on and no user is identified. A job id in the request does not identify
// anyone; only a request that may skip the user check goes on without one.
bool NXInstallManagerApplicationProcessor::skipListsForUnidentifiedUser()
{
    // With authentication at 1 and user id 0 the lists stay empty, unless the request may skip the
    // user check. With authentication at 0 the first test already yields false and the lists are
    // filled for anyone. The storage policy and subclient policy lists both rely on this test;
    // plans have a stricter one of their own.
    return m_pCache->GetClientAuthenticationEnabled() >= 1 && m_pCache->GetUserID(false) <= 0 &&
           !m_pCache->MaySkipUserCheck();
}

// Fills the response in place, so whatever was set before a failure stays there. Four things end
// it with false: no response components, a failed query for the policy in use, an unreadable
// storage policy list, and a policy in use whose name cannot be resolved. Failures of the other
// lists are logged and the rest is still collected.
bool NXInstallManagerApplicationProcessor::RetrieveCommonApplicationConfig()
{
    const char* function = "RetrieveCommonApplicationConfig";
    m_log.LogMessage(function, NX_LOG_INFO, "Getting common information for all the components");
    // Has to come before the first use of the pointer just below.
    if (!m_pResponseComponents) {
        SetError(function, "No response components to fill");
        return false;
    }
    // Passing true creates the object inside the response. Nothing is set back at the end, because
    // the later writes through common and policy go straight to it.
    CommonInfo* common = m_pResponseComponents->getObjectAccessor<CommonInfo>(Components::commonInfo, true);
    auto* policy = common->getObjectAccessor<StoragePolicyEntity>(CommonInfo::storagePolicy, true);

    // This default is what a new client reports. If the query returns anything but 0, the field is
    // not set at all.
    int globalFilter = kGlobalFilterFollowHubnode;
    if (GetGlobalFilterValue(globalFilter) == 0)
        common->setint64(CommonInfo::globalFilter, globalFilter);

    // Read early so that a database failure stops the method before the lists are built; the value
    // is evaluated further down. The starting 0 stands for a client without a policy.
    std::uint64_t policyInUse = 0;
    if (GetStoragePolicyInUseForClient(policyInUse) != 0)
        return false;

    // Skipping is not a failure: the rest of the response is still filled. The storage policy list
    // is not even created in this case, unlike a query that finds nothing.
    if (skipListsForUnidentifiedUser()) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "Client Authentication is enabled. skip getting storage policy for invalid user.");
    } else {
        m_log.LogMessage(function, NX_LOG_INFO, "Retrieving list of available storage policies");
        std::vector<StoragePolicyEntity> policies;
        // The result is kept so that the list can be attached before it is checked. On failure the
        // vector is still empty, so the response holds an empty list when false is returned.
        const bool listed = GetAllAvailableDataStoragePolicies(&policies);
        setList(*common, CommonInfo::availableStoragePolicies, policies);
        if (!listed) {
            RecordClientError(NX_MSG_STORAGE_POLICIES_UNREADABLE);
            m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get list of available storage policies");
            return false;
        }
    }

    m_log.LogMessage(function, NX_LOG_INFO, "Retrieving list of replication policies");
    unsigned long matched = 0;
    if (!GetAvailableReplicationPolicies(common->getliststring(CommonInfo::replicationPolicies, true), "", matched,
                                         m_pDBTran))
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get list of replication policies");

    m_log.LogMessage(function, NX_LOG_INFO, "Retrieving list of available contenetIndexing servers");
    {
        std::vector<NxEntities::ContentIndexingClusterEntity> clouds;
        // The list is attached before the code is examined, so the field exists even if the query
        // fails. The cluster list below works the same way.
        const int rc = GetAllClouds(&clouds, "", matched, m_pDBTran);
        setList(*common, CommonInfo::contentIndexingServers, clouds);
        if (isDatabaseError(rc))
            m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get list of available contenetIndexing servers");
    }
    // Release 14 gets no cluster list, release 15 does.
    if (m_pCache->GetClientReleaseId() > kLastReleaseWithoutClusters) {
        std::vector<NXInstallManager::AvailableContentIndexingClusters> clusters;
        const int rc = GetAllClouds10(&clusters, "", matched, m_pDBTran);
        setList(*common, CommonInfo::contentIndexingClusters, clusters);
        if (isDatabaseError(rc))
            m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get list of available contenetIndexing servers");
    }

    m_log.LogMessage(function, NX_LOG_INFO, "Retrieving service pack level of HN");
    {
        int level = 0;
        // The level asked for is that of the Hubnode itself, not of the client being retrieved. A
        // code of 100 leaves the field unset without logging an error.
        const int rc = NXInstalledPackages(m_pDBTran).GetHighestSPLevel(NX_HUBNODE_CLIENT_ID, kHubnodePackageId, level);
        if (rc == 0)
            common->setint64(CommonInfo::hubnodeServicePack, level);
        else if (isDatabaseError(rc))
            m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get service pack level of HN");
    }

    NxInstallManagerDBReader reader(m_pDBTran);
    m_log.LogMessage(function, NX_LOG_INFO, "Retrieving list of available webservers");
    // The reader writes straight into the response list, which is created first, so no setList
    // call is needed here or for the file cache servers.
    if (isDatabaseError(reader.GetAvailableWebSearchServers(*common->getlistobject(CommonInfo::webServers, true))))
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get list of available webservers");
    m_log.LogMessage(function, NX_LOG_INFO, "Retrieving list of available file cache servers");
    if (isDatabaseError(
            reader.GetAvailableFileCacheServers(*common->getlistobject(CommonInfo::fileCacheServers, true))))
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get list of available file cache servers");

    m_log.LogMessageV(function, NX_LOG_DEBUG, "Storage policy Id is %d", static_cast<int>(policyInUse));
    // Ids 0 and 1 both end here: 0 for a new client or one with no policy read, 1 for "none
    // assigned". From 2 on, the policy is reported as in use.
    if (policyInUse < kFirstStoragePolicy) {
        common->setint64(CommonInfo::useExistingStoragePolicy, 0);
    } else {
        // The id must be set first, as the conversion starts from it to fill in the name.
        policy->setint64(StoragePolicyEntity::id, static_cast<std::int64_t>(policyInUse));
        // Here every code other than 0 counts as a failure, 100 included. Returning at this point
        // also leaves out the subclient policies and plans that follow.
        if (reader.ConvertEntityIdToName(*policy) != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get Storage policy name from Id %d",
                              static_cast<int>(policyInUse));
            return false;
        }
        // Set only once the name is resolved, so the choice is reported as 1 only along with a
        // complete policy.
        common->setint64(CommonInfo::useExistingStoragePolicy, 1);
    }

    {
        std::vector<GenericEntity> subclientPolicies;
        // A result of 0 with an empty list is also the answer for an unidentified user. An
        // operating system type that is not recognised gives -1, which is logged here without
        // ending the retrieval.
        const int rc = GetAvailableSubClientPolicies(&subclientPolicies);
        setList(*common, CommonInfo::subclientPolicies, subclientPolicies);
        if (rc != 0)
            m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get subclient policies");
    }

    // Plans are offered to an identified user, or to a request whose
    // organization authcode is valid.
    const int userId = m_pCache->GetUserID(false);
    // Stricter than skipListsForUnidentifiedUser: with client authentication off, no user and no
    // valid authcode, storage policies are listed but plans are not.
    if (userId > 0 || m_pCache->IsValidAuthcodeSet()) {
        std::vector<PlanEntity> plans;
        // The clamp keeps a negative user id from turning into a huge unsigned number: -1 would
        // become 18446744073709551615. A request accepted on its authcode alone is thus sent as
        // user 0.
        const int rc = GetAvailablePlans(static_cast<std::uint64_t>(std::max(userId, 0)), &plans);
        setList(*common, CommonInfo::plans, plans);
        if (rc != 0)
            m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get subclient plans");
    } else {
        m_log.LogMessage(function, NX_LOG_INFO, "No user identified and no valid authcode: no plans are listed");
    }
    m_log.LogMessage(function, NX_LOG_INFO, "getting common information for all the components succeeded");
    return true;
}

// Appends the storage policies that may be offered to the current user, then sorts the list by
// name. False means that the query failed, in which case nothing has been added.
bool NXInstallManagerApplicationProcessor::GetAllAvailableDataStoragePolicies(std::vector<StoragePolicyEntity>* out)
{
    const char* function = "GetAllAvailableDataStoragePolicies";
    // Counts as success with nothing added, so the caller attaches an empty list and goes on.
    if (IsCorvinaLessInstall(NXPI_Focus::getFocus().c_str())) {
        m_log.LogMessage(function, NX_LOG_INFO, "No storage policies without the base software");
        return true;
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Getting list of all available storage polices");
    GetAgroupListByOrbisArgsHN_t arguments;
    arguments.tran = m_pDBTran;
    GetAgroupListByOrbisRetHN_t result;
    if (ArchiveManagerHN().getArchGroupListForUserId(arguments, result, m_pCache->GetUserID(false)) != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "failed to get list of all available storage polices. Error %d",
                          result.error.errorCode);
        return false;
    }
    for (const NXArchGroupRow_t& row : result.archGroups) {
        // The kind is tested before the flags and dropped without a log line. A policy of kind 4
        // that also has the hidden flag therefore leaves no trace in the log.
        if (std::ranges::find(kHiddenPolicyTypes, row.type) != std::end(kHiddenPolicyTypes))
            continue;
        const auto skip = std::ranges::find_if(kPolicySkips, [&](const PolicySkip& s) { return row.flags & s.flag; });
        if (skip != std::end(kPolicySkips)) {
            m_log.LogMessageV(function, NX_LOG_INFO, skip->reason, row.name.c_str());
            continue;
        }
        StoragePolicyEntity entity;
        entity.setXmlWriteFlag(true);
        entity.setint64(StoragePolicyEntity::id, static_cast<std::int64_t>(row.id));
        entity.setstring(StoragePolicyEntity::name, row.name);
        out->push_back(std::move(entity));
    }
    // The stable sort keeps names that differ only in case in the order the query delivered them.
    // It covers the whole of out, including entries the caller may have put in beforehand.
    std::stable_sort(out->begin(), out->end(), policyNameLess);
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully retrieved list of all available storage policies");
    return true;
}

// Collects the subclient policies that fit the client's operating system. Errors before the loop
// end the call with a nonzero code; errors inside it drop only the policy concerned, so a result
// of 0 does not mean that each policy could be read.
int NXInstallManagerApplicationProcessor::GetAvailableSubClientPolicies(std::vector<GenericEntity>* out)
{
    const char* function = "GetAvailableSubClientPolicies";
    if (skipListsForUnidentifiedUser()) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "Client Authentication is enabled. skip getting subclient policy for invalid user.");
        return 0;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Retrieving subclient policies");
    const std::string osType = m_pCache->GetClientOperatingSystem()->getstring(App::OperatingSystem::osType);
    unsigned long agentType = 0;
    // The agent type is settled before the query, so a type other than Windows or Unix costs no
    // database access. Case does not matter: "windows" is accepted too.
    if (strcasecmp(osType.c_str(), "Windows") == 0) {
        agentType = kWindowsPolicyAgentType;
    } else if (strcasecmp(osType.c_str(), "Unix") == 0) {
        agentType = kUnixPolicyAgentType;
    } else {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Invalid OS type %s given", osType.c_str());
        return -1;
    }
    std::list<unsigned long> ids;
    std::list<std::string> names;
    std::list<int> flags;
    ClientApplicationList lists;
    // The three lists belong together by position: the first id, first name and first flag
    // describe the same policy.
    if (int rc = lists.getSubclientPoliciesList(ids, names, flags, m_pCache->GetUserID(false), m_pDBTran, 1)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get list of subclient policies. Error %d", rc);
        return rc;
    }
    NxInstallManagerDBReader reader(m_pDBTran);
    auto id = ids.begin();
    auto name = names.begin();
    auto flag = flags.begin();
    // Stops at the end of the shortest list, so no iterator runs past its end. With three ids,
    // three names and two flags, two policies are handled.
    for (; id != ids.end() && name != names.end() && flag != flags.end(); ++id, ++name, ++flag) {
        m_log.LogMessageV(function, NX_LOG_DEBUG, "SubClient polciy id = %d, name = %s, flag = %d",
                          static_cast<int>(*id), name->c_str(), *flag);
        // Tests a single bit, so flags of 0x10001 are skipped as well. Doing it first saves the
        // type and storage policy lookups for these entries.
        if (*flag & kQuillonPolicyFlag) {
            m_log.LogMessageV(function, NX_LOG_INFO, "Skip quillon policy [%s]", name->c_str());
            continue;
        }
        unsigned long policyType = 0;
        SubclientPolicy policy(*id);
        if (int rc = policy.getSubclientPolicyStxType(policyType, nullptr)) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get the agent type of subclient policy [%s]. Error %d",
                              name->c_str(), rc);
            continue;
        }
        // For a Windows client agentType is 2, so a policy of type 3 is passed over without a log
        // line.
        if (policyType != agentType)
            continue;
        m_log.LogMessageV(function, NX_LOG_INFO, "Adding ploicy [%s] to return list", name->c_str());
        GenericEntity entity;
        entity.setXmlWriteFlag(true);
        int storagePolicyId = 0;
        // The id of the subclient policy serves as the backup set id in this lookup. A policy
        // without a readable storage policy id is left out rather than offered with 0.
        if (reader.GetArchiveGroupIdForDefaultSubClient(static_cast<int>(*id), storagePolicyId) != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "Failed to get the assiocated storage policy id with backup set id %d",
                              static_cast<int>(*id));
            continue;
        }
        entity.setint64(GenericEntity::storagePolicyId, storagePolicyId);
        entity.setint64(GenericEntity::subclientPolicyId, static_cast<std::int64_t>(*id));
        entity.setstring(GenericEntity::subclientPolicyName, *name);
        // Comes after the setters because it works from the ids they store. Its result does not
        // decide whether the policy is listed.
        reader.ConvertEntityIdToName(entity);
        out->push_back(std::move(entity));
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully Retrieved subclient policies");
    return 0;
}

// Sends a plan request as XML through XMLHandler and copies the id and name of each returned plan
// into out. Codes from writing, handling and parsing are returned unchanged, and out is extended
// only after all three have succeeded.
int NXInstallManagerApplicationProcessor::GetAvailablePlans(std::uint64_t userId, std::vector<PlanEntity>* out)
{
    const char* function = "GetAvailablePlans";
    Api::GetEligiblePlanFilterReq request;
    request.setXmlWriteFlag(true);
    request.setint64(Api::GetEligiblePlanFilterReq::clientId, 0);
    request.setint64(Api::GetEligiblePlanFilterReq::planSubtype, kPlanSubtypeServerBackup);
    request.setint64(Api::GetEligiblePlanFilterReq::planType, 0);
    request.setint64(Api::GetEligiblePlanFilterReq::includeInactive, 0);
    // The authcode is set only when valid. The masking below depends on this, as it uses isSet to
    // tell whether there is anything to hide.
    if (m_pCache->IsValidAuthcodeSet())
        request.setstring(Api::GetEligiblePlanFilterReq::authcode, m_pCache->GetAuthCode());
    m_log.LogMessage(function, NX_LOG_INFO, "Retrieving available subclient plans");

    std::string xml;
    if (int rc = request.serialize(xml)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to write the plan request. Error %d", rc);
        return rc;
    }
    // The logged copy carries the authcode as eight asterisks.
    std::string logged = xml;
    // Masking is done on a copy, so request and xml keep the real authcode for the call. Without
    // an authcode the XML is logged as it is.
    if (request.isSet(Api::GetEligiblePlanFilterReq::authcode)) {
        Api::GetEligiblePlanFilterReq shown(request);
        shown.setstring(Api::GetEligiblePlanFilterReq::authcode, "********");
        // At this point logged may still be the unmasked XML it was initialised with. Clearing it
        // on failure keeps the authcode out of the log, at the price of an empty request text.
        if (shown.serialize(logged) != 0)
            logged.clear();
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Retrieve subclient plans Req [%s]", logged.c_str());

    std::string errorText, extra;
    const int user = static_cast<int>(userId);
    // The same string carries the request in and the reply out, so the request has to be logged
    // before this call and xml is parsed as the reply after it.
    if (int rc = XMLHandler().handleXMLReq(user, request.getTagID(), xml, errorText, extra, 0)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to retrieve Plans for user [%d]: %s", user,
                          errorText.c_str());
        return rc;
    }
    Api::GetPlanSummaryResp response;
    if (int rc = response.unserialize(xml)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to unserialize GetPlanSummaryResp response XML. Response string [%s]", xml.c_str());
        return rc;
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Received GetPlanSummaryResp response XML: [%s]", xml.c_str());
    // A reply without a plan list is not an error: the method returns 0 and adds nothing.
    if (const CNMessageList* summaries = response.getlistobject(Api::GetPlanSummaryResp::plans)) {
        for (const CNMessageBase& summary : *summaries) {
            const CNMessageBase* plan = summary.getObjectAccessor(Api::PlanSummary::plan);
            // A summary without a plan object is passed over; it would otherwise have no id or
            // name to copy.
            if (!plan)
                continue;
            PlanEntity entity;
            entity.setXmlWriteFlag(true);
            entity.setint64(PlanEntity::planId, plan->getint64(PlanEntity::planId));
            entity.setstring(PlanEntity::planName, plan->getstring(PlanEntity::planName));
            out->push_back(std::move(entity));
        }
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully Retrieved subclient plans");
    return 0;
}
