// Agent versions, content-indexing clouds and replication policies: lookups
// that package handlers and the request pipeline share.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "application/NXInstallMgrCommon.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallUtils.h"
#include "include/Db/Proc/AppGetCloudListWithStatus.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/ContentIndexEngine.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/appmodel/NXHubnodeIds.h"

namespace {

// The application type whose backup sets hold the replication policies.
constexpr unsigned long kReplicationAppTypeId = 1090;
// Five digits can still spell a number up to 99999, so NXParseAdminURLPort needs this bound as
// well as its length check.
constexpr int kMaxPort = 65535;

// Takes the id of a cloud whose name is the wanted one, ignoring case; a later
// match replaces an earlier one.
void matchCloud(NXKelLog& log, const std::string& cloudName, unsigned long cloudId, const std::string& wanted,
                unsigned long& matchedId)
{
    if (_stricmp(cloudName.c_str(), wanted.c_str()) != 0)
        return;
    // Without a match matchedId is not touched, so a caller that wants to recognise "not found"
    // has to preset it.
    matchedId = cloudId;
    log.LogMessageV("GetAllClouds", NX_LOG_INFO, "Found matching cloud name [%s] id [%d]", cloudName.c_str(),
                    static_cast<int>(cloudId));
}

// Builds the id-and-name node that both cloud listings hand out. The id is cast because the node's
// field is a signed 64-bit integer.
NxEntities::ContentIndexingClusterEntity cloudEntity(unsigned long cloudId, const std::string& cloudName)
{
    NxEntities::ContentIndexingClusterEntity entity;
    entity.setint64(NxEntities::ContentIndexingClusterEntity::cloudId, static_cast<std::int64_t>(cloudId));
    entity.setstring(NxEntities::ContentIndexingClusterEntity::cloudName, cloudName);
    return entity;
}

} // namespace

bool IsDataBaseError(int code)
{
    return code != 0 && code != 100;
}

// Reads the recorded version first and writes only when a usable, different one is given. The read
// comes before the check of `version`, so a failed read returns NX_ERR_STX_VERSION even when there
// would be nothing to write.
int SetSTXVersion(ApplicationId* appId, int version, DBtran* tran)
{
    NXKelLog log("");
    const char* function = "SetSTXVersion";
    // An application id made from its subclient's id knows its agent once its
    // parts are read: an existing agent's id is resolved here, not taken for
    // a missing one.
    if (appId && appId->getAppIdInfo().appTypeId == 0 && appId->getAppIdInfo().subclientId != 0)
        appId->getApplicationId(tran);
    // Null is tested again because the step above skips a null pointer. An agent type still 0 here
    // means the ids could not be resolved, so there is no agent to record a version for.
    if (!appId || appId->getAppIdInfo().appTypeId == 0) {
        log.LogMessage(function, NX_LOG_INFO, "ApplicationId object is not initialzed yet");
        return -1;
    }
    // Taken only after the ids may have been resolved above, so the client and agent type used
    // below are the resolved ones.
    const NXAppIdInfo& info = appId->getAppIdInfo();
    log.LogMessageV(function, NX_LOG_INFO, "Set Stx Version starts for client [%d] apptype [%d].",
                    static_cast<int>(info.clientId), static_cast<int>(info.appTypeId));
    NXApplicationType agent(info.clientId, info.appTypeId);
    unsigned long stored = 0;
    if (agent.getSTXversion(stored, tran) != 0) {
        log.LogMessage(function, NX_LOG_ERROR, "Failed to get STX version.");
        return NX_ERR_STX_VERSION;
    }
    // With 15 recorded, a version of 0 or 15 returns 0 without a write, while 16 goes on to be
    // stored. Testing for less than 1 first keeps a negative number from being cast to a huge
    // unsigned one and then written.
    if (version < 1 || static_cast<unsigned long>(version) == stored)
        return 0;
    if (int rc = agent.setSTXversion(static_cast<unsigned long>(version), tran)) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to set STXversion. Error: [%s]", agent.getErrorString(rc));
        return NX_ERR_STX_VERSION;
    }
    log.LogMessageV(function, NX_LOG_INFO, "Successfully set SharePoint version to [%d]", version);
    return 0;
}

// `version` is handed straight to the read, so its value counts only when the result is 0.
int GetSTXVersion(int clientId, int appTypeId, unsigned long& version, DBtran* tran)
{
    NXKelLog log("");
    const char* function = "GetSTXVersion";
    log.LogMessageV(function, NX_LOG_INFO, "Get Stx Version starts for client [%d] apptype [%d].", clientId, appTypeId);
    NXApplicationType agent(static_cast<unsigned long>(clientId), static_cast<unsigned long>(appTypeId));
    if (agent.getSTXversion(version, tran) != 0) {
        log.LogMessage(function, NX_LOG_ERROR, "Failed to get STX version.");
        return NX_ERR_STX_VERSION;
    }
    return 0;
}

// Gets ids and names as two separate lists and walks them in step. A caller that only needs the id
// of a named cloud can pass null for `clouds`, since matching runs either way.
int GetAllClouds(std::vector<NxEntities::ContentIndexingClusterEntity>* clouds, std::string name,
                 unsigned long& matchedId, DBtran* tran)
{
    NXKelLog log("");
    const char* function = "GetAllClouds";
    log.LogMessage(function, NX_LOG_INFO, "Getting list of clouds");
    ContentIndexEngine engine;
    std::list<unsigned long> ids;
    std::list<std::string> names;
    std::string error;
    // Any non-zero result ends the call here, before anything is appended or matched.
    if (int rc = engine.getCloudList(ids, names, 2, error, tran)) {
        log.LogMessageV(function, NX_LOG_ERROR, "Error [%d-%s] returned from getCloudList.", rc, error.c_str());
        return -1;
    }
    auto id = ids.begin();
    // The two lists belong together by position. The walk stops at the end of the shorter one, so
    // with three ids and two names the third id is neither listed nor matched.
    for (auto cloudName = names.begin(); id != ids.end() && cloudName != names.end(); ++id, ++cloudName) {
        if (clouds)
            clouds->push_back(cloudEntity(*id, *cloudName));
        matchCloud(log, *cloudName, *id, name, matchedId);
    }
    log.LogMessage(function, NX_LOG_INFO, "Successfully got list of clouds");
    return 0;
}

// For "host:8983/admin" the text after the last ":" is "8983/admin", the cut at "/" leaves "8983",
// and the result is 8983. In a URL with a scheme but no port the last ":" is the scheme's, so the
// text begins with "/", becomes empty and gives -1.
int NXParseAdminURLPort(const std::string& url)
{
    if (url.empty())
        return 0;
    const std::size_t colon = url.rfind(':');
    std::string text = colon == std::string::npos ? url : url.substr(colon + 1);
    const std::size_t slash = text.find('/');
    if (slash != std::string::npos)
        text.resize(slash);
    // The length limit also keeps the sum below from overflowing an int. Leading zeros count
    // towards it: "00080" gives 80, while "000080" is refused.
    if (text.empty() || text.size() > 5)
        return -1;
    int port = 0;
    for (char c : text) {
        // Only plain digits pass, so a sign, a space or a trailing query text makes the whole port
        // invalid.
        if (c < '0' || c > '9')
            return -1;
        // "8983" builds up as 8, 89, 898, 8983.
        port = port * 10 + (c - '0');
    }
    // 65535 is returned, 65536 gives -1. A written port of 0 is accepted and looks the same to the
    // caller as an empty URL.
    return port <= kMaxPort ? port : -1;
}

// Works in two passes: the rows of the procedure are collected first, then each cloud's URL and
// version are read through its own engine object in the same transaction. A bad port ends the call
// partway, so `clouds` and `matchedId` may already hold results from earlier clouds when -1 comes
// back.
int GetAllClouds10(std::vector<NXInstallManager::AvailableContentIndexingClusters>* clouds, std::string name,
                   unsigned long& matchedId, DBtran* tran)
{
    NXKelLog log("");
    const char* function = "GetAllClouds10";
    log.LogMessage(function, NX_LOG_INFO, "Getting list of clouds");
    struct Cloud {
        unsigned long id;
        std::string name;
    };
    std::vector<Cloud> rows;
    AppGetCloudListWithStatus procedure(tran);
    procedure.setValues(0, 1, 0);
    int rc = 0;
    // The loop ends on the first non-zero code. Only 100, the end of the rows, is a normal end;
    // any other code discards the rows read so far.
    while ((rc = getNextRow(&procedure)) == 0) {
        const AppGetCloudListWithStatus_t* row = procedure.getDataPtr();
        // The name is copied into a string of its own, so it no longer depends on the procedure's
        // row data when the next row is fetched.
        rows.push_back({static_cast<unsigned long>(row->cloudId), std::string(row->cloudName)});
    }
    if (rc != 100) {
        log.LogMessageV(function, NX_LOG_ERROR, "Error [%d-%s] returned from AppGetCloudListWithStatus.", rc,
                        procedure.getErrorStr(rc));
        return -1;
    }
    for (const Cloud& cloud : rows) {
        // A row with id 0 is passed over before an engine is set up for it, so it is neither
        // listed nor matched.
        if (cloud.id == 0)
            continue;
        ContentIndexEngine engine;
        engine.setCloudId(cloud.id);
        std::string url;
        std::string version;
        // Both strings start empty for each cloud and the results of these reads are not checked.
        // If the URL is still empty afterwards, its port is 0 and the cloud is still listed.
        engine.getAdminURL(url, tran);
        engine.getVersion(version, tran);
        // A port that cannot be read from the URL is reported, never guessed.
        const int port = NXParseAdminURLPort(url);
        if (port < 0) {
            log.LogMessageV(function, NX_LOG_ERROR, "The administration URL [%s] of cloud [%s] has no valid port",
                            url.c_str(), cloud.name.c_str());
            return -1;
        }
        if (clouds) {
            NXInstallManager::AvailableContentIndexingClusters entry;
            entry.setObjectAccessor(NXInstallManager::AvailableContentIndexingClusters::cloud,
                                    cloudEntity(cloud.id, cloud.name));
            entry.setstring(NXInstallManager::AvailableContentIndexingClusters::version, version);
            entry.setint64(NXInstallManager::AvailableContentIndexingClusters::port, port);
            clouds->push_back(entry);
        }
        log.LogMessageV(function, NX_LOG_INFO, "Adding cloud=%d::%s ClusterType(Version)=%s PortNumber=%d",
                        static_cast<int>(cloud.id), cloud.name.c_str(), version.c_str(), port);
        // Reached only once the port has been accepted, and also when `clouds` is null.
        matchCloud(log, cloud.name, cloud.id, name, matchedId);
    }
    log.LogMessage(function, NX_LOG_INFO, "Successfully got list of clouds");
    return 0;
}

// Lists the backup sets of the replication agent under the hub node's default instance and keeps
// those whose option flags mark them as a policy. As the loop runs to the end, the last policy
// with the wanted name decides `matchedId`.
bool GetAvailableReplicationPolicies(std::vector<std::string>* names, std::string name, unsigned long& matchedId,
                                     DBtran* tran)
{
    NXKelLog log("");
    const char* function = "GetAvailableReplicationPolicies";
    log.LogMessage(function, NX_LOG_INFO, "Getting BackupSetList");
    ClientApplicationList list;
    std::list<unsigned long> ids;
    std::list<std::string> backupSetNames;
    std::list<int> flags;
    if (int rc = list.getBackupSetList(ids, backupSetNames, flags, NX_HUBNODE_CLIENT_ID, kReplicationAppTypeId,
                                       NX_DEFAULT_INSTANCE_ID, tran, 1)) {
        log.LogMessageV(function, NX_LOG_ERROR, "ClientApplicationList::getBackupSetList failed with Error [%d]", rc);
        return false;
    }
    // Counts the policies for the closing log line when there is no vector whose size could be
    // logged.
    std::size_t found = 0;
    for (unsigned long id : ids) {
        FileReplicationBackupSet backupSet(id);
        if (int rc = backupSet.lookup(tran)) {
            log.LogMessageV(function, NX_LOG_ERROR, "Backup set lookup failed for id [%d] with Error [%d]",
                            static_cast<int>(id), rc);
            // One unreadable backup set is logged and left out; it does not turn the result into
            // false.
            continue;
        }
        // Starts at 0 so that a flag read which sets nothing counts as "not a policy" and the set
        // is skipped.
        unsigned long options = 0;
        backupSet.getReplicationOptionFlags(options, tran);
        if ((options & NX_REPLICATION_POLICY_FLAG) == 0)
            continue;
        std::string policy;
        backupSet.getBackupSetName(policy, tran);
        ++found;
        if (names)
            names->push_back(policy);
        if (_stricmp(policy.c_str(), name.c_str()) == 0) {
            matchedId = id;
            log.LogMessageV(function, NX_LOG_INFO, "Found matching Replication policy [%s] id [%d]", policy.c_str(),
                            static_cast<int>(id));
        }
        log.LogMessageV(function, NX_LOG_INFO, "Got Replication policy %s", policy.c_str());
    }
    log.LogMessageV(function, NX_LOG_INFO, "Total WBA Replication policies = [%d]",
                    static_cast<int>(names ? names->size() : found));
    return true;
}
