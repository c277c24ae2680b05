// Server queries: small questions of client-side installers about a client
// or this Hubnode, one per message, each answered without a transaction of
// its own; and the renaming of a client.
//
// A query from a remote peer answers no stored secret of a client (the
// answers carry names, codes and versions only), and a rename from a remote
// peer needs that client's credential or a user with the right on it.
#include <strings.h>

#include <memory>

#include "application/NXInstallMgrJobs.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXYLogin.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvLocText.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

using NxEntities::ClientEntity;
using NXInstallManager::KelOSType;
using NXInstallManager::KelServerQueryRequest;
using NXInstallManager::KelServerQueryResponse;
using NXInstallManager::RunningJobsCheckInfo;

// The version lookup's fixed arguments.
constexpr int kReleaseVersionKind = 1000;
constexpr int kReleaseVersionMask = 0x3000000;

// The localized text of a refused or failed query, in the default locale: a
// server query carries none of its own.
template <class... Args>
std::string queryRefusal(unsigned long id, const Args&... args)
{
    char text[1024] = {};
    EvGetLocText(id, text, sizeof text, 0UL, args...);
    return text;
}

// Whether the requester of the query is admitted for the client: an
// operator (the local socket), or a remote peer that presents the client's
// password in the stored form the Hubnode gave it (compared decrypted, in
// memory only) or a user login (`userId`, 0 when none succeeded) with the
// right to manage the client.
bool requesterAdmitted(KelServerQueryRequest& request, NXClient& client, unsigned long clientId, int userId)
{
    if (request.getOrigin() != CNMessageOrigin::RemotePeer)
        return true;
    if (request.isSet(KelServerQueryRequest::clientPassword) &&
        NXClientPasswordMatches(client, request.getpstringobject(KelServerQueryRequest::clientPassword).str(), nullptr))
        return true;
    NX_YSDKLogin login(nullptr, 0);
    return userId > 0 &&
           login.CanUserManageInstall(clientId, userId, NX_LOCAL_ORBIS_ID, false, true, false, nullptr, 0, nullptr);
}

// Whether the requester may rename the client (`shown` names it in the
// refusal).
bool mayRename(KelServerQueryRequest& request, NXClient& client, unsigned long clientId, const std::string& shown,
               int userId, NXKelLog& log, std::string& refusal)
{
    if (requesterAdmitted(request, client, clientId, userId))
        return true;
    log.LogMessageV("ProcessServerQueryRequestOnHN", NX_LOG_ERROR,
                    "Remote requester is not admitted to rename client [%lu]", clientId);
    refusal = queryRefusal(NX_MSG_RENAME_NOT_ADMITTED, shown.c_str());
    return false;
}

// QUERY_RENAME_CLIENT. The result is 0 when the client was renamed, or when
// neither name is asked to change and `lookupResult` is 0. A refusal that
// the requester should read is given in `refusal`.
int renameClient(KelServerQueryRequest& request, int lookupResult, int userId, NXKelLog& log, std::string& refusal)
{
    static constexpr const char* kFunction = "ProcessServerQueryRequestOnHN";
    const auto* entity = request.getObjectAccessor(KelServerQueryRequest::client);
    const std::string name = entity->getstring(ClientEntity::clientName);
    const std::string host = entity->getstring(ClientEntity::hostName);
    const bool setHostName = request.getint64(KelServerQueryRequest::setHostName) != 0;
    const bool setShortName = !setHostName && request.getint64(KelServerQueryRequest::setShortName) != 0;
    if (!setHostName && !setShortName)
        return lookupResult;

    // The new name is checked as an install checks the names of a new
    // client.
    if (const NXNameFault fault = UtilCheckName(setHostName ? host : name, true,
                                                setHostName ? NXNameUse::NewHostName : NXNameUse::NewClientName);
        fault != NXNameFault::None) {
        const char* attribute = setHostName ? "hostName" : "clientName";
        log.LogMessageV(kFunction, NX_LOG_ERROR, "The new %s is %s.", attribute, UtilNameFaultText(fault));
        refusal = queryRefusal(NX_MSG_CLIENT_NAME_NOT_VALID, attribute);
        return -1;
    }

    NXClient client = setHostName ? NXClient(name, false, 0) : NXClient::byHostName(host);
    unsigned long clientId = 0;
    int rc = client.lookup(nullptr);
    if (rc == 0)
        rc = client.getClientId(clientId, nullptr);
    // The client is named by its name for a new host name, and by its host
    // name for a new client name.
    const std::string shown = setHostName ? name : host;
    if (rc != 0) {
        // A client that cannot be found is not renamed.
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Client [%s] lookup failed. Error [%s]", name.c_str(),
                        client.getErrorString(rc));
        if (rc == NXDB_NO_ROW)
            refusal = setHostName ? queryRefusal(NX_MSG_QUERY_CLIENT_UNKNOWN, shown.c_str())
                                  : queryRefusal(NX_MSG_QUERY_HOST_UNKNOWN, shown.c_str());
        return rc;
    }
    if (clientId == NX_HUBNODE_CLIENT_ID) {
        // The Hubnode's own names are not changed this way; the requester is
        // told that nothing was changed.
        if (setHostName)
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "This client with short name [%s] is a hubnodehost. Invalid operation. Can not change the "
                            "names of the hubnodehost.",
                            name.c_str());
        else
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "This client with host name [%s] is a hubnodehost. Invalid operation. Can not change the "
                            "names of the hubnodehost.",
                            host.c_str());
        refusal = queryRefusal(NX_MSG_RENAME_HUBNODE_CLIENT, shown.c_str());
        return -1;
    }
    if (!mayRename(request, client, clientId, shown, userId, log, refusal))
        return -1;

    // No two clients share a client name or a host name: the lookups by
    // either would find the wrong one. The check and the write are one
    // transaction, so that two renames cannot both take the same name.
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    if ((rc = tran.startTran()) != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to start DB transaction. Error [%s]", tran.getErrorStr(rc));
        return rc;
    }
    unsigned long otherId = 0;
    std::string otherName, otherHost;
    // The Hubnode's configured names are its own as well, recorded or not.
    if (UtilIsHubnodeName(setHostName ? host : name, setHostName, otherName, otherHost, &tran)) {
        otherId = NX_HUBNODE_CLIENT_ID;
        rc = 0;
    } else {
        rc = NxInstallManagerDBReader(&tran).GetOtherClientByName(setHostName ? host : name, setHostName, clientId,
                                                                  otherId, otherName, otherHost);
    }
    if (rc == 0) {
        if (setHostName) {
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Host name [%s] is already used by client [%lu/%s]. Can not set it for client with short "
                            "name [%s].",
                            host.c_str(), otherId, otherName.c_str(), name.c_str());
            refusal = queryRefusal(NX_MSG_RENAME_HOST_NAME_TAKEN, name, host, otherName);
        } else {
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Client name [%s] is already used by client [%lu] with host name [%s]. Can not set it for "
                            "client with host name [%s].",
                            name.c_str(), otherId, otherHost.c_str(), host.c_str());
            refusal = queryRefusal(NX_MSG_RENAME_CLIENT_NAME_TAKEN, host, name, otherName, otherHost);
        }
        return -1;
    }
    if (rc != NXDB_NO_ROW) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to check the names of the other clients. Error [%d]", rc);
        return rc;
    }

    // The row is read again inside the transaction, so that the write keeps
    // whatever changed in it meanwhile.
    NXClient target(clientId);
    rc = target.lookup(&tran);
    if (rc == 0)
        rc = (setHostName ? target.setNetworkHostname(host) : target.setShortName(name)) ? target.update(&tran)
                                                                                         : NXDB_E_TEXT_TOO_LONG;
    if (rc == 0 && (rc = tran.commitTran()) != 0)
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to commit the rename. Error [%s]", tran.getErrorStr(rc));
    else if (rc != 0)
        tran.rollbackTran();

    if (setHostName) {
        if (rc != 0)
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Failed to set the host name [%s] for client with short name [%s].Error [%s]", host.c_str(),
                            name.c_str(), target.getErrorString(rc));
        return rc;
    }
    if (rc != 0)
        log.LogMessageV(kFunction, NX_LOG_ERROR,
                        "Failed to set the short name [%s] for client with host name [%s].Error [%s]", name.c_str(),
                        host.c_str(), target.getErrorString(rc));
    if (int library = disableAssocLibraryForCustMA(clientId)) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to disable associated libray for mediaagent [%s]",
                        host.c_str());
        if (rc == 0)
            rc = library;
    }
    return rc;
}

// The two job questions differ in their log texts and in the check option.
struct JobQuestion {
    bool includeAllJobs;
    const char* deletedText;
    const char* failedText;
    const char* answerText;
};

int askJobsRunning(const JobQuestion& question, const char* clientName, unsigned long clientId, unsigned long appType,
                   bool& running, const char* function)
{
    NXKelLog log("");
    running = false;
    const char* name = clientName ? clientName : "";
    bool deleted = false;
    NXClient client(clientId);
    if (int rc = client.isDeleted(deleted, nullptr)) {
        log.LogMessageV(function, NX_LOG_DEBUG, "Client [%lu/%s] lookup failed [%d]", clientId, name, rc);
        return rc;
    }
    if (deleted) {
        log.LogMessageV(function, NX_LOG_INFO, question.deletedText, clientId, name);
        return 0;
    }
    RunningJobsCheckInfo checkInfo;
    checkInfo.setint64(RunningJobsCheckInfo::checkJobs, 1);
    checkInfo.setint64(RunningJobsCheckInfo::checkRequested, 1);
    checkInfo.setint64(RunningJobsCheckInfo::checkTargets, 0);
    if (question.includeAllJobs)
        checkInfo.setint64(RunningJobsCheckInfo::includeAllJobs, 1);
    const int rc = AreJobsRunning(clientId, name, appType, 2, &checkInfo, running, true, 0);
    if (rc != 0)
        log.LogMessage(function, NX_LOG_DEBUG, question.failedText);
    else
        log.LogMessageV(function, NX_LOG_INFO, question.answerText, running ? "true" : "false");
    return rc;
}

} // namespace

int GetOSInfo(unsigned long clientId, KelOSType& osType)
{
    int osId = 0;
    NXClient client(clientId);
    if (int rc = client.getOperatingSystemId(osId, nullptr))
        return rc;
    NXKelOperatingSystem os(nullptr);
    using Test = int (NXKelOperatingSystem::*)(int, bool&);
    static constexpr struct {
        Test test;
        KelOSType code;
    } tests[] = {
        {&NXKelOperatingSystem::IsWindows2008OrHigher, NXInstallManager::OS_WINDOWS_2008_HIGHER},
        {&NXKelOperatingSystem::IsWindows, NXInstallManager::OS_WINDOWS},
        {&NXKelOperatingSystem::IsNetware, NXInstallManager::OS_NETWARE},
        {&NXKelOperatingSystem::IsNAS, NXInstallManager::OS_NAS},
        {&NXKelOperatingSystem::IsAIX, NXInstallManager::OS_AIX},
        {&NXKelOperatingSystem::IsTRU64, NXInstallManager::OS_TRU64},
        {&NXKelOperatingSystem::IsHP, NXInstallManager::OS_HP},
        {&NXKelOperatingSystem::IsSolaris, NXInstallManager::OS_SOLARIS},
        {&NXKelOperatingSystem::IsLinuxIA64, NXInstallManager::OS_LINUX_IA64},
        // Linux on a mainframe answers the code of Linux IA64.
        {&NXKelOperatingSystem::IsLinuxMainFrame, NXInstallManager::OS_LINUX_IA64},
        {&NXKelOperatingSystem::IsLinux, NXInstallManager::OS_LINUX},
    };
    for (const auto& t : tests) {
        bool holds = false;
        if (int rc = (os.*(t.test))(osId, holds))
            return rc;
        if (holds) {
            osType = t.code;
            return 0;
        }
    }
    osType = NXInstallManager::OS_OTHER;
    return 0;
}

int GetClientJobStatus(const char* clientName, unsigned long clientId, unsigned long appType, bool& running)
{
    static constexpr JobQuestion question{
        false, "Client [%lu/%s] has already been mark deleted. So will skip the running jobs check.",
        "Failed to check for jobs running", "Running job status returned as [%s]"};
    return askJobsRunning(question, clientName, clientId, appType, running, __func__);
}

int IsJobRunningForClient(const char* clientName, unsigned long clientId, unsigned long appType, bool& running)
{
    static constexpr JobQuestion question{
        true, "Client [%lu/%s] has already been mark deleted. So will skip the check jobs running for client.",
        "Failed to check jobs running for client", "Check jobs running for client returned as [%s]"};
    return askJobsRunning(question, clientName, clientId, appType, running, __func__);
}

int IsClientFreshlyInstalledOnOrBeforeRelease(unsigned long clientId, unsigned long releaseId,
                                              KelServerQueryResponse* response)
{
    NXKelLog log("");
    int fresh = 0;
    int value = 0;
    NxInstallManagerDBReader reader(nullptr);
    if (int rc = reader.IsClientFreshlyInstalledOnOrBeforeRelease(clientId, releaseId, fresh, value))
        return rc;
    if (!response) {
        log.LogMessage(__func__, NX_LOG_DEBUG, "pXmlResponseMessage is NULL");
        return -1;
    }
    if (fresh != 0)
        response->setint64(KelServerQueryResponse::status, 2);
    response->setint64(KelServerQueryResponse::installHistoryValue, value);
    return 0;
}

int GetHNVersion(std::string& version)
{
    return NxInstallManagerDBReader(nullptr).GetHNReleaseVersion(NX_HUBNODE_CLIENT_ID, kReleaseVersionKind,
                                                                 kReleaseVersionMask, version);
}

int GetHNCustomerDBMode(bool& customerDBMode)
{
    return NXGlobalParam().getCustomerDBMode(customerDBMode, nullptr);
}

int GetHNInstallLocation(std::string& location)
{
    return NxInstallManagerDBReader(nullptr).getHNInstallLocation(location);
}

int disableAssocLibraryForCustMA(unsigned long clientId)
{
    return NxInstallManagerDBReader(nullptr).disableAssocLibraryForCustMA(clientId);
}

namespace {

// Gives the answer (made when the caller has none) an error element that
// says the query failed (-1) and why.
void answerRefusal(CNMessageBase** response, const std::string& why)
{
    if (!response)
        return;
    if (!*response)
        *response = new KelServerQueryResponse();
    if ((*response)->getTagID() != KelServerQueryResponse::classId)
        return;
    NXInstallManager::KELError error;
    error.setint64(NXInstallManager::KELError::errorCode, -1);
    error.setstring(NXInstallManager::KELError::errorString, why);
    (*response)->setObjectAccessor(KelServerQueryResponse::error, error);
}

} // namespace

extern "C" NX_EXPORT int ProcessServerQueryRequestOnHN(CNMessageBase* requestMessage, CNMessageBase** response)
{
    static constexpr const char* kFunction = "ProcessServerQueryRequestOnHN";
    NXKelLog log("");
    NXInstallManager::KELError answer;
    int result = 0;
    unsigned long clientId = 0;
    std::int64_t queryType = -1;
    std::string refusal;
    try {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Starting to process XML request on the Hubnode ");
        if (!requestMessage || requestMessage->getTagID() != KelServerQueryRequest::classId ||
            log.LogXML(kFunction, requestMessage, NX_LOG_INFO, NX_XML_PLAIN) != 0) {
            log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to process request due to invalid XML format");
            return NX_QUERY_NOT_PROCESSED;
        }
        auto& request = static_cast<KelServerQueryRequest&>(*requestMessage);
        const CNMessageBase* entity = request.getObjectAccessor(KelServerQueryRequest::client);
        if (!entity) {
            log.LogMessage(kFunction, NX_LOG_ERROR, "Client Info is missing");
            answerRefusal(response, queryRefusal(NX_MSG_QUERY_NO_CLIENT));
            return NX_QUERY_NOT_PROCESSED;
        }
        // A login that the query presents must hold, whatever it asks.
        int userId = 0;
        NX_YSDKLogin login(nullptr, 0);
        if (!login.CheckPresentedLogin(request.getObjectAccessor<NXInstallManager::ClientAuthentication>(
                                           KelServerQueryRequest::clientAuthentication, false),
                                       userId, refusal)) {
            log.LogMessage(kFunction, NX_LOG_ERROR, "The login that the query presents failed; it is not answered");
            answerRefusal(response, refusal);
            return NX_QUERY_FAILED;
        }
        const std::string name = entity->getstring(ClientEntity::clientName);
        // Whether the client the query names is not recorded: a query about
        // it that fails says so.
        bool unknownClient = false;
        if (!name.empty()) {
            NXClient client(name, false, 0);
            result = client.lookup(nullptr);
            if (result == 0)
                result = client.getClientId(clientId, nullptr);
            if (result != 0) {
                log.LogMessageV(kFunction, NX_LOG_ERROR, "Client lookup failed [%s]: %d", name.c_str(), result);
                unknownClient = result == NXDB_NO_ROW;
                clientId = 0;
            }
        }
        const auto appType = static_cast<unsigned long>(request.getint64(KelServerQueryRequest::appType));
        if (response && !*response)
            *response = new KelServerQueryResponse();
        if (!response || !*response || (*response)->getTagID() != KelServerQueryResponse::classId) {
            log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to process request due to invalid XML format");
            return NX_QUERY_NOT_PROCESSED;
        }
        auto* out = static_cast<KelServerQueryResponse*>(*response);
        out->setXmlWriteFlag(true);

        queryType = request.getint64(KelServerQueryRequest::queryType);
        switch (queryType) {
        case NXInstallManager::QUERY_GET_OS_INFO: {
            // An uninstalled client keeps its row: a requester admitted for
            // it is told that it is uninstalled, anyone else gets its
            // operating system as of a recorded client.
            NXClient client(clientId);
            bool deleted = false;
            if (clientId != 0 && client.isDeleted(deleted, nullptr) == 0 && deleted &&
                requesterAdmitted(request, client, clientId, userId)) {
                log.LogMessageV(kFunction, NX_LOG_INFO, "Client [%s] is uninstalled", name.c_str());
                refusal = queryRefusal(NX_MSG_CLIENT_UNINSTALLED, name.c_str());
                result = -1;
                break;
            }
            KelOSType code = NXInstallManager::OS_OTHER;
            result = GetOSInfo(clientId, code);
            if (result == 0)
                out->setint64(KelServerQueryResponse::osType, code);
            break;
        }
        case NXInstallManager::QUERY_GET_CLIENT_JOB_STATUS:
        case NXInstallManager::QUERY_IS_JOB_RUNNING_FOR_CLIENT: {
            bool running = false;
            result = queryType == NXInstallManager::QUERY_GET_CLIENT_JOB_STATUS
                         ? GetClientJobStatus(name.c_str(), clientId, appType, running)
                         : IsJobRunningForClient(name.c_str(), clientId, appType, running);
            if (running)
                out->setint64(KelServerQueryResponse::status, 1);
            break;
        }
        case NXInstallManager::QUERY_IS_CLIENT_FRESHLY_INSTALLED: {
            const std::string asked = request.getstring(KelServerQueryRequest::clientName);
            unsigned long id = clientId;
            NXClient client(asked, false, 0);
            if (client.lookup(nullptr) != 0 || client.getClientId(id, nullptr) != 0) {
                log.LogMessageV(kFunction, NX_LOG_ERROR, "Client [%s] lookup failed. use clientID [%lu] instead",
                                asked.c_str(), clientId);
                id = clientId;
            }
            result = IsClientFreshlyInstalledOnOrBeforeRelease(
                id, static_cast<unsigned long>(request.getint64(KelServerQueryRequest::releaseId)), out);
            break;
        }
        case NXInstallManager::QUERY_GET_HN_VERSION: {
            std::string version;
            result = GetHNVersion(version);
            out->setstring(KelServerQueryResponse::hubnodeVersion, version);
            break;
        }
        case NXInstallManager::QUERY_GET_HN_CUSTOMER_DB_MODE: {
            bool mode = false;
            result = GetHNCustomerDBMode(mode);
            if (result == 0 && mode)
                out->setint64(KelServerQueryResponse::status, 8);
            break;
        }
        case NXInstallManager::QUERY_GET_HN_INSTALL_LOCATION: {
            std::string location;
            result = GetHNInstallLocation(location);
            out->setstring(KelServerQueryResponse::installLocation, location);
            break;
        }
        case NXInstallManager::QUERY_GET_CLIENT_NAMES: {
            const CNMessageBase* hubnode = request.getObjectAccessor(KelServerQueryRequest::hubnodeInfo);
            const std::string host = hubnode ? hubnode->getstring(ClientEntity::hostName) : std::string();
            NXClient client = NXClient::byHostName(host);
            std::string clientName, hostName;
            result = client.lookup(nullptr);
            if (result != 0) {
                log.LogMessageV(kFunction, NX_LOG_ERROR, "Client [%s] lookup failed.", host.c_str());
                // The requester is told that no client is on that host.
                if (result == NXDB_NO_ROW)
                    refusal = queryRefusal(NX_MSG_QUERY_HOST_UNKNOWN, host.c_str());
            } else {
                client.getName(clientName, nullptr);
                client.getNetworkHostnameMangled(hostName, nullptr);
            }
            out->setstring(KelServerQueryResponse::clientName, clientName);
            out->setstring(KelServerQueryResponse::hostName, hostName);
            break;
        }
        case NXInstallManager::QUERY_RENAME_CLIENT:
            result = renameClient(request, result, userId, log, refusal);
            break;
        default:
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Invalid request type received [%d]", static_cast<int>(queryType));
            answerRefusal(response, queryRefusal(NX_MSG_QUERY_TYPE_UNKNOWN, static_cast<int>(queryType)));
            return NX_QUERY_NOT_PROCESSED;
        }

        if (result != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "request %d failed", static_cast<int>(queryType));
            // The requester is told why: a refused rename, a client that is
            // not recorded, or else where to look.
            if (refusal.empty())
                refusal = unknownClient && queryType != NXInstallManager::QUERY_RENAME_CLIENT
                              ? queryRefusal(NX_MSG_QUERY_CLIENT_UNKNOWN, name.c_str())
                              : queryRefusal(NX_MSG_QUERY_FAILED, static_cast<int>(queryType));
            answerRefusal(response, refusal);
            return NX_QUERY_FAILED;
        }
        answer.setint64(NXInstallManager::KELError::errorCode, 0);
        out->setObjectAccessor(KelServerQueryResponse::error, answer);
        log.LogXML(kFunction, out, NX_LOG_INFO, NX_XML_PLAIN);
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Completed successfully");
        return NX_QUERY_ANSWERED;
    } catch (...) {
    }
    log.LogMessage(kFunction, NX_LOG_ERROR, "Exception caught while performing requested operation");
    answerRefusal(response, queryRefusal(NX_MSG_QUERY_FAILED, static_cast<int>(queryType)));
    return NX_QUERY_FAILED;
}
