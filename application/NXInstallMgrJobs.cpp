// Whether jobs run where a request is about to change something, new client
// passwords, the registration audit and forced full backups.
#include "application/NXInstallMgrJobs.h"

#include <string.h>
#include <uuid/uuid.h>

#include <cstdlib>
#include <list>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXPackageIds.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/jobs/NXManageDBForJM.h"
#include "platform/log/EvGuiAudit.h"
#include "platform/security/EvSecurity.h"
#include "platform/security/NXPasswordHash.h"

using NXInstallManager::RunningJobsCheckInfo;

namespace {

// AreJobsRunning tests this bit before the Hubnode bit, so the two are not additive: checkTargets
// 3 asks only about the MediaAgent, 1 asks about the Hubnode, and a value with neither bit, such
// as 4, goes on to the client checks.
constexpr std::int64_t kCheckMediaAgent = 0x2;
constexpr std::int64_t kCheckHubnode = 0x1;

// Audit operations: [install][success].
constexpr int kAuditOperation[2][2] = {{0x540001ce, 0x540001cd}, {0x54000150, 0x5400014f}};
// Audit parameters: the user and the client.
constexpr int kAuditUserParam = 0x55000018;
constexpr int kAuditClientParam = 0x550000ca;

} // namespace

// The return code and `running` are two separate answers. On -1 `running` is still false, so a
// caller must look at the return code first and treat a failure as "jobs may be running"; reading
// only the flag would let a change go ahead while the job manager is unreachable.
int AreJobsRunning(unsigned long clientId, std::string name, unsigned long appType, int,
                   RunningJobsCheckInfo* checkInfo, bool& running, bool flag, std::int64_t jobId)
{
    NXKelLog log("");
    running = false;
    log.LogMessageV(__func__, NX_LOG_DEBUG, "Parameters passed are: appType [%ld], client [%ld]",
                    static_cast<long>(appType), static_cast<long>(clientId));
    // The test is for presence, not for value: a checkTargets that is set to 0 passes here and
    // ends in one of the client checks below.
    if (!checkInfo || !checkInfo->isSet(RunningJobsCheckInfo::checkTargets)) {
        log.LogMessage(__func__, NX_LOG_DEBUG, "We are not asked to check for jobs running");
        return 0;
    }
    if (checkInfo->getint64(RunningJobsCheckInfo::checkJobs) == 0) {
        log.LogMessage(__func__, NX_LOG_DEBUG, "Skipping check for jobs running");
        return 0;
    }
    const std::int64_t targets = checkInfo->getint64(RunningJobsCheckInfo::checkTargets);
    const bool nonClusterMediaAgent = checkInfo->getint64(RunningJobsCheckInfo::nonClusterMediaAgent) != 0;
    if (targets & (kCheckMediaAgent | kCheckHubnode)) {
        // The query object and its connection are needed only for the two machine-wide questions;
        // the client checks below go through NXManageDBForJM and do not depend on this init.
        NXJobQuery query;
        if (query.init(nullptr) != 0) {
            log.LogMessage(__func__, NX_LOG_ERROR, "Failed to connect to Job Manager. Assume jobs are running");
            return -1;
        }
        if (targets & kCheckMediaAgent) {
            log.LogMessage(__func__, NX_LOG_DEBUG, "Checking if jobs are running on Media Agent.");
            // A failed question leaves the answer "not running", as the job
            // manager gives it.
            if (nonClusterMediaAgent)
                query.areJobsRunningOnMediaAgent(name, running, flag);
            else
                query.areJobsRunningOnMediaAgentOnCluster(name, running, flag);
        } else {
            log.LogMessage(__func__, NX_LOG_DEBUG, "Checking if jobs are running on HubnodeHost.");
            running = query.areAnyJobsRunning(true);
        }
    } else if (clientId == NX_HUBNODE_CLIENT_ID && jobId > 0) {
        // The caller's own job is one of the active ones.
        if (NXManageDBForJM().getTotalNumberOfJobsActiveJobs(true, true) > 1) {
            log.LogMessage(__func__, NX_LOG_DEBUG, "Some other jobs are running on Hubnodehost");
            // A count of 1 is taken to be the caller's own job and leaves the flag false; from 2
            // on at least one other job is active.
            running = true;
        }
    } else {
        log.LogMessageV(__func__, NX_LOG_DEBUG, "Checking if jobs are running on client with clientid [%d].",
                        static_cast<int>(clientId));
        // The Hubnode's own client also arrives here when the request carries no job id, since
        // there is then no own job to discount.
        running =
            NXManageDBForJM::areJobsRunningForClient(clientId, appType, 0, flag, nonClusterMediaAgent, false,
                                                     checkInfo->getint64(RunningJobsCheckInfo::includeAllJobs) != 0);
    }
    log.LogMessageV(__func__, NX_LOG_INFO, "Jobs running status on clientid [%d] is [%d]", static_cast<int>(clientId),
                    running ? 1 : 0);
    return 0;
}

void AuditRegisterInstallClient(bool success, const char* clientName, const char* domain, const char* userName,
                                int userId, bool install, DBtran* tran)
{
    std::string user;
    if (!userName || !*userName) {
        char login[1024] = {};
        // `length` goes in by address as the buffer's capacity, and the zero fill above is what
        // makes the text a valid empty string when the lookup writes nothing.
        int length = sizeof login;
        // An unknown user leaves the text empty; the record is written anyway.
        EvExternal(0).getUserLogin(userId, login, &length, nullptr);
        user = login;
    } else if (domain && *domain) {
        user = std::string(domain) + "/" + userName;
    } else {
        user = userName;
    }
    EvGuiAudit audit(tran);
    // The bools pick row and column of the operation table: a failed install reads [1][0],
    // 0x54000150, and a successful uninstall reads [0][1], 0x540001cd. Swapping the indices would
    // still compile and would file records under the wrong operation.
    audit.setGUIAuditOperation(kAuditOperation[install ? 1 : 0][success ? 1 : 0], userId);
    // One container serves both parameters, so its message id has to be set again before each
    // value is streamed in. The user goes first because the parameters are told apart by their
    // order as well as by id.
    EvMessageContainer parameter;
    parameter.SetMessageID(kAuditUserParam, true);
    parameter << user;
    audit.addGUIAuditParam(parameter, 0, 0, nullptr, nullptr);
    // Only a null name drops the second parameter; an empty name is still recorded.
    if (clientName) {
        parameter.SetMessageID(kAuditClientParam, true);
        parameter << clientName;
        audit.addGUIAuditParam(parameter, 0, 0, nullptr, nullptr);
    }
    // This call comes last because the operation and the parameters must already be attached to
    // the record.
    audit.guiAudit(0);
}

bool GenerateClientPassword(std::string& password)
{
    NXKelLog log("");
    uuid_t uuid;
    // uuid_t is an array of 16 bytes, so sizeof covers the whole value here. It would shrink to
    // the size of a pointer if the array were passed in as a function parameter.
    if (!NXRandomBytes(uuid, sizeof uuid)) {
        log.LogMessage(__func__, NX_LOG_ERROR, "Failed to get random data for a client password");
        return false;
    }
    // Version 4 (random) and the variant of RFC 4122.
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0f) | 0x40);
    // The mask keeps the low six bits and forces the top two to binary 10: 0xff becomes 0xbf and
    // 0x00 becomes 0x80. With the four version bits set above, 122 of the 128 bits stay random.
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3f) | 0x80);
    // A UUID as text has 36 characters, and uuid_unparse adds the terminating zero.
    char text[37] = {};
    uuid_unparse(uuid, text);
    // explicit_bzero is used because a plain memset on a buffer that is not read again may be
    // optimised away, leaving the secret on the stack.
    explicit_bzero(uuid, sizeof uuid);
    std::string encrypted;
    const int rc = UtilEncrypt(text, encrypted);
    // The wipe stands before the result is tested so that the failure path clears the clear text
    // too.
    explicit_bzero(text, sizeof text);
    // An empty result counts as a failure even with code 0; otherwise the client would be given an
    // empty stored password.
    if (rc != 0 || encrypted.empty()) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to encrypt the client password, error [%d]", rc);
        return false;
    }
    // The output is touched only here, after every check has passed, which is how a failed call
    // leaves the caller's old password intact.
    password = std::move(encrypted);
    return true;
}

int SetForceFullBackupForAgent(unsigned long orbisId, unsigned long clientId, unsigned long appType, DBtran* tran)
{
    NXKelLog log("");
    const int orbis = static_cast<int>(orbisId);
    const int client = static_cast<int>(clientId);
    const int agent = static_cast<int>(appType);
    ClientApplicationList list;
    std::list<std::string> appIds;
    // The listing runs on the caller's transaction, so it works on the same state as the updates
    // below. An agent without subclients gives an empty list, and the function then returns 0
    // without changing anything.
    if (const int rc = list.getApplications(appIds, orbisId, clientId, appType, 0, 0, tran, false)) {
        log.LogMessageV(__func__, NX_LOG_ERROR,
                        "Failed to get subclient list for orbis [%d] client [%d] agent [%d] with error [%d][%s].",
                        orbis, client, agent, rc, list.getErrorString());
        return rc;
    }
    for (const std::string& appId : appIds) {
        // The listing delivers the ids as decimal text, hence the conversion before the
        // application id can be built.
        ApplicationId id(orbisId, std::strtoul(appId.c_str(), nullptr, 10));
        Subclient* subclient = id.getSubclient(tran);
        if (!subclient) {
            log.LogMessageV(__func__, NX_LOG_ERROR, "Invalid subclient returned for orbis [%d] client [%d] agent [%d].",
                            orbis, client, agent);
            return -1;
        }
        // The removed time is written with the subclient's row.
        int rc = subclient->removeBackupTime(1, tran);
        // The update runs only if the removal succeeded, and `rc` keeps the code of whichever step
        // failed first.
        if (rc == 0)
            rc = subclient->update(tran);
        if (rc != 0) {
            log.LogMessageV(__func__, NX_LOG_ERROR,
                            "Failed to remove backup time for orbis [%d] client [%d] agent [%d] subclient [%d].", orbis,
                            client, agent, static_cast<int>(subclient->getSubclientId()));
            return rc;
        }
        log.LogMessageV(__func__, NX_LOG_DEBUG, "Force FULL job for orbis [%d] client [%d] agent [%d] subclient [%d].",
                        orbis, client, agent, static_cast<int>(subclient->getSubclientId()));
    }
    return 0;
}

bool IsNonHN_DBPackagesSelectedForClient(const std::vector<NXInstallManager::PackageInformation>* packages,
                                         int installTarget)
{
    NXKelLog log("");
    if (!packages) {
        log.LogMessage(__func__, NX_LOG_ERROR, "PackageInformation is not initialized!");
        return false;
    }
    // The null check comes before this one, so a missing list is logged as an error even for
    // target 2.
    if (installTarget == 2) {
        log.LogMessage(__func__, NX_LOG_DEBUG,
                       "Skip chekcing PackageInformation when adding packages on HN instance...");
        return false;
    }
    for (const auto& package : *packages) {
        const unsigned long id =
            static_cast<unsigned long>(package.getint64(NXInstallManager::PackageInformation::packageId));
        // The first match decides and the remaining packages are not looked at.
        if (id != 0 && IsNonHN_DBPackage(id))
            return true;
    }
    return false;
}
