#include "lifecycle/NXClientUpgrade.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallRequestUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "include/NXInstallManagerApi.h"
#include "lifecycle/NXClientLifecyclePending.h"
#include "packages/NXVirtualServerAgent.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/NXUpdates.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NXInstallManager::PackageInformation;
using NxEntities::ClientEntity;

constexpr const char* kDefaultInstance = "Instance001";
constexpr const char* kNoPackagesText = "There are no packages to reconfigure";
// Packages that depend on a media agent, beside the media agents themselves:
// a reconfigure never runs them.
constexpr int kMediaAgentDependants[] = {52, 53, 1302};

bool isMediaAgentDependent(int packageId)
{
    return std::ranges::find(NX_MEDIA_AGENT_PACKAGES, packageId) != std::end(NX_MEDIA_AGENT_PACKAGES) ||
           std::ranges::find(kMediaAgentDependants, packageId) != std::end(kMediaAgentDependants);
}

// The client's installation instance as recorded, or the default one.
std::string instanceFor(int clientId, DBtran* tran, NXKelLog& log, const char* function)
{
    std::string instance;
    if (ClientProperties(static_cast<unsigned long>(clientId)).getPelorusInstanceName(instance, tran) != 0 ||
        instance.empty()) {
        log.LogMessageV(function, NX_LOG_DEBUG,
                        "Failed to get instance name for client Id [%d] from DB. Using default Instance", clientId);
        instance = kDefaultInstance;
    }
    return instance;
}

// The client entity of the first entry of `request`, created when absent.
ClientEntity* firstEntity(ClientSetup& request)
{
    CNMessageList* clients = request.getlistobject(ClientSetup::clients, true);
    if (clients->empty())
        clients->append();
    auto* info = (*clients)[0].getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
    return client->getObjectAccessor<ClientEntity>(App::Client::clientEntity, true);
}

// The client record of the first entry, created when absent.
App::Client* firstClient(ClientSetup& request)
{
    firstEntity(request);
    return (*request.getlistobject(ClientSetup::clients, true))[0]
        .getObjectAccessor(ClientsComposition::clientInfo, true)
        ->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
}

// The client entity of one entry, or null.
const CNMessageBase* entryEntity(const CNMessageBase& entry)
{
    const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
    const CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
    return client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
}

// The request-level code of a pipeline answer (-1 without an answer).
long answerCode(const CNMessageBase* answer)
{
    if (!answer || answer->getTagID() != ClientSetup::classId)
        return -1;
    return GetKELErrorCodeFromXML(const_cast<ClientSetup*>(static_cast<const ClientSetup*>(answer)));
}

// The error code of one entry (0 when it carries none).
long entryCode(const CNMessageBase& entry)
{
    const CNMessageBase* error = entry.getObjectAccessor(ClientsComposition::error);
    return error && error->isSet(KELError::errorCode) ? static_cast<long>(error->getint64(KELError::errorCode)) : 0;
}

// The failure code of a run: the call's own result, else the answer's
// request-level code, else the code of its first failing entry (a failure of
// a client's entry is the client's failure, also when the request itself
// reports none); 0 when nothing failed.
long failureCode(int result, const ClientSetup* answer)
{
    if (result != 0)
        return result;
    if (long code = answerCode(answer); code != 0)
        return code;
    if (const CNMessageList* answered = answer->getlistobject(ClientSetup::clients))
        for (const CNMessageBase& entry : *answered)
            if (long code = entryCode(entry); code != 0)
                return code;
    return 0;
}

std::string entryText(const CNMessageBase& entry)
{
    const CNMessageBase* error = entry.getObjectAccessor(ClientsComposition::error);
    return error && error->isSet(KELError::errorString) ? error->getstring(KELError::errorString) : std::string();
}

// One run through the pipeline. `answer` receives the pipeline's answer (a
// ClientSetup, or null). The result is the call's own when it is not 0,
// else 0; the caller reads the answer's codes.
int run(ClientSetup& request, std::unique_ptr<ClientSetup>& answer)
{
    // A request this process builds is its own, whatever document it was
    // made from.
    request.setOrigin(CNMessageOrigin::Internal);
    CNMessageBase* out = nullptr;
    const int result = ProcessClientSetupRequestOnHN(&request, &out);
    std::unique_ptr<CNMessageBase> owned(out);
    answer.reset();
    if (owned && owned->getTagID() == ClientSetup::classId)
        answer.reset(static_cast<ClientSetup*>(owned.release()));
    return result;
}

// Whether a run failed as a whole: its own result, no answer, or a
// request-level error.
bool runFailed(int result, const std::unique_ptr<ClientSetup>& answer)
{
    return result != 0 || !answer || answerCode(answer.get()) != 0;
}

// Runs `request`, the configuration read of client `name`, into `answer`:
// 0, or the code of its failure (the run's own result, else the answer's).
int retrieveConfiguration(ClientSetup& request, const std::string& name, std::unique_ptr<ClientSetup>& answer,
                          NXKelLog& log, const char* function)
{
    log.LogMessageV(function, NX_LOG_INFO, "Retrieving existing client configuration for %s.", name.c_str());
    const int result = run(request, answer);
    if (!runFailed(result, answer))
        return 0;
    const long code = result != 0 ? result : answerCode(answer.get());
    log.LogMessageV(function, NX_LOG_DEBUG, "GET_CLIENT_CONFIG failed with error %d", static_cast<int>(code));
    return static_cast<int>(code);
}

// A configuration answer names an empty storage policy for a client
// without one; sent back, it would name a policy that does not exist. The
// common information of such an entry keeps its settings without it.
void dropEmptyStoragePolicies(ClientSetup& request)
{
    using NXInstallManager::CommonInfo;
    using NxEntities::StoragePolicyEntity;
    CNMessageList* clients = request.getlistobject(ClientSetup::clients, false);
    if (!clients)
        return;
    for (CNMessageBase& entry : *clients) {
        CNMessageBase* components = entry.getObjectAccessor(ClientsComposition::components, false);
        CNMessageBase* common =
            components ? components->getObjectAccessor(NXInstallManager::Components::commonInfo, false) : nullptr;
        const CNMessageBase* policy =
            common ? std::as_const(*common).getObjectAccessor(CommonInfo::storagePolicy) : nullptr;
        if (!policy || !policy->getstring(StoragePolicyEntity::name).empty() ||
            policy->getint64(StoragePolicyEntity::id) != 0)
            continue;
        CommonInfo kept;
        for (CNFieldKey key : {CommonInfo::globalFilter, CommonInfo::useExistingStoragePolicy})
            if (common->isSet(key))
                kept.setint64(key, common->getint64(key));
        if (const CNMessageBase* plan = std::as_const(*common).getObjectAccessor(CommonInfo::plan))
            kept.setObjectAccessor(CommonInfo::plan, *plan);
        components->setObjectAccessor(NXInstallManager::Components::commonInfo, kept);
    }
}

// A configuration answer names the job-results directory of a client that
// has no account for it with an empty account; sent back, the install's
// validation takes that for an account given without its name and password
// and keeps the client's record as it is. The empty account is left out.
void dropEmptyJobResultsAccounts(ClientSetup& request)
{
    CNMessageList* clients = request.getlistobject(ClientSetup::clients, false);
    if (!clients)
        return;
    for (CNMessageBase& entry : *clients) {
        CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo, false);
        CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client, false) : nullptr;
        CNMessageBase* directory = client ? client->getObjectAccessor(App::Client::jobResultsDir, false) : nullptr;
        const CNMessageBase* account =
            directory ? std::as_const(*directory).getObjectAccessor(App::FilePath::userAccount) : nullptr;
        if (!account || account->isSet(Common::UserPassword::userName) ||
            account->isSet(Common::UserPassword::password))
            continue;
        App::FilePath kept;
        if (directory->isSet(App::FilePath::path))
            kept.setstring(App::FilePath::path, directory->getstring(App::FilePath::path));
        client->setObjectAccessor(App::Client::jobResultsDir, kept);
    }
}

// The next request made from an answer.
std::unique_ptr<ClientSetup> fromAnswer(const ClientSetup& answer)
{
    auto request = std::make_unique<ClientSetup>(answer);
    request->setOrigin(CNMessageOrigin::Internal);
    request->setXmlWriteFlag(true);
    dropEmptyStoragePolicies(*request);
    dropEmptyJobResultsAccounts(*request);
    return request;
}

// The client record and identity of a reconfigure or upgrade. -1 for a
// missing identity, NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED when the record
// cannot be read, else 0 and the identity in the request's first entry.
int fillIdentity(ClientSetup& request, const char* clientName, int& clientId, DBtran* tran, NXKelLog& log,
                 const char* function)
{
    std::string name = clientName ? clientName : "";
    std::unique_ptr<NXClient> client;
    if (!name.empty()) {
        client = std::make_unique<NXClient>(name, false, 0);
    } else if (clientId >= 1) {
        client = std::make_unique<NXClient>(static_cast<unsigned long>(clientId));
    } else {
        log.LogMessage(function, NX_LOG_DEBUG, "Invalid input");
        return -1;
    }
    if (client->lookup(tran) != 0) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to look up client [%d/%s]", clientId, name.c_str());
        return static_cast<int>(NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED);
    }
    if (clientId <= 0 || !name.empty()) {
        unsigned long id = 0;
        client->getClientId(id, tran);
        clientId = static_cast<int>(id);
    }
    std::string guid, hostName;
    client->getGUIDStr(guid, tran);
    if (name.empty())
        client->getName(name, tran);
    client->getNetworkHostname(hostName, tran);
    ClientEntity* entity = firstEntity(request);
    entity->setint64(ClientEntity::clientId, clientId);
    entity->setstring(ClientEntity::GUID, guid);
    entity->setstring(ClientEntity::clientName, name);
    entity->setstring(ClientEntity::hostName, hostName);
    return 0;
}

// The GET_CLIENT_CONFIG request of one client.
void buildSkeleton(ClientSetup& request, long long requestType, const std::string& instance, unsigned long userId,
                   unsigned long localeId)
{
    request.setXmlWriteFlag(true);
    request.setint64(ClientSetup::requestType, requestType);
    request.setstring(ClientSetup::instanceName, instance);
    request.setint64(ClientSetup::remoteClient, 0);
    request.setint64(ClientSetup::localeId, static_cast<long long>(localeId));
    request.getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
        ->setint64(NxEntities::UserEntity::userId, static_cast<long long>(userId));
    request.setstring(ClientSetup::hubnodeName, "DUMMY");
    request.setint64(ClientSetup::operationType, NXInstallManager::GET_CLIENT_CONFIG);
    firstEntity(request);
    (*request.getlistobject(ClientSetup::clients, true))[0].setint64(ClientsComposition::includeDeconfiguredAgents, 1);
}

// The identity of an entry for the log: "id/name".
std::string describe(const CNMessageBase& entry)
{
    const CNMessageBase* entity = entryEntity(entry);
    if (!entity)
        return "?/?";
    return std::to_string(entity->getint64(ClientEntity::clientId)) + "/" + entity->getstring(ClientEntity::clientName);
}

} // namespace

extern "C" NX_EXPORT int ReconfigureClient(unsigned long userId, unsigned long localeId, const char* clientName,
                                           int clientId, int packageId, DBtran* tran, std::string& errorText)
{
    constexpr const char* kFunction = "ReconfigureClient";
    NXKelLog log;
    const bool named = clientName && *clientName;
    if (!named && clientId < 1) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Invalid input");
        return -1;
    }
    const std::string instance = instanceFor(clientId, tran, log, kFunction);
    log.LogMessageV(kFunction, NX_LOG_INFO, "Reconfigure started for package id %d.", packageId);

    ClientSetup configRequest;
    buildSkeleton(configRequest, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES, instance, userId, localeId);
    if (int rc = fillIdentity(configRequest, clientName, clientId, tran, log, kFunction); rc != 0)
        return rc;
    const std::string name = firstEntity(configRequest)->getstring(ClientEntity::clientName);

    std::unique_ptr<ClientSetup> configAnswer;
    if (const int code = retrieveConfiguration(configRequest, name, configAnswer, log, kFunction); code != 0) {
        if (configAnswer)
            if (const CNMessageList* clients = configAnswer->getlistobject(ClientSetup::clients);
                clients && !clients->empty() && !entryText((*clients)[0]).empty())
                errorText = entryText((*clients)[0]);
        return code;
    }

    log.LogMessageV(kFunction, NX_LOG_INFO, "Building reconfig request for %s.", name.c_str());
    std::unique_ptr<ClientSetup> request = fromAnswer(*configAnswer);
    CNMessageList* clients = request->getlistobject(ClientSetup::clients, true);
    CNMessageList* packages = nullptr;
    if (!clients->empty())
        if (CNMessageBase* components = (*clients)[0].getObjectAccessor(ClientsComposition::components, false))
            packages = components->getlistobject(NXInstallManager::Components::packages, false);

    // What is asked for: the client's installed packages, or the requested
    // package and its add-on; a virtual client without a requested package
    // keeps what it reports.
    std::vector<int> wanted;
    bool keptAny = false;
    if (packages) {
        bool isVirtual = false;
        if (int rc = ClientProperties(static_cast<unsigned long>(clientId)).isVirtualClient(isVirtual, tran);
            rc != 0 && rc != NX_APPMODEL_NOT_SET) {
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "isVirtualClient failed with error %d", rc);
            isVirtual = false;
        }
        const bool keepReported = packageId <= 0 && isVirtual;
        NxInstallManagerDBReader reader(tran);
        if (keepReported) {
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Client %d is virtual client. Not consulting package table",
                            clientId);
        } else if (packageId <= 0) {
            if (int rc = reader.GetClientInstalledPackagesFromPackageTbl(clientId, wanted); rc != 0) {
                log.LogMessageV(kFunction, NX_LOG_DEBUG,
                                "GetClientInstalledPackagesFromPackageTbl failed with error %d", rc);
                return rc;
            }
        } else {
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Requested reconfigure of package [%d].", packageId);
            wanted.push_back(packageId);
            int addOn = 0;
            if (reader.GetAddOnPackageByPackageId(clientId, packageId, addOn) == 0 && addOn > 0) {
                log.LogMessageV(kFunction, NX_LOG_DEBUG,
                                "Reconfiguring a base package. Looking for add-on package [%d].", addOn);
                for (const CNMessageBase& package : *packages)
                    if (package.getint64(PackageInformation::packageId) == addOn) {
                        log.LogMessageV(kFunction, NX_LOG_DEBUG, "Found add-on package [%d]. Reconfiguring.", addOn);
                        wanted.push_back(addOn);
                        break;
                    }
            }
        }

        // Packages not asked for and those that depend on a media agent
        // leave the request; the others are reconfigured.
        for (auto it = packages->begin(); it != packages->end();) {
            const int id = static_cast<int>(it->getint64(PackageInformation::packageId));
            const std::string packageName = it->getstring(PackageInformation::packageName);
            bool drop = false;
            if (!keepReported && std::find(wanted.begin(), wanted.end(), id) == wanted.end()) {
                if (packageId > 0)
                    log.LogMessageV(kFunction, NX_LOG_INFO,
                                    "Dropping package [%d] from reconfig list, as reconfig was requested only for "
                                    "package [%d]",
                                    id, packageId);
                else
                    log.LogMessageV(kFunction, NX_LOG_INFO,
                                    "Dropping package [%d] from reconfig list, as it is not present in "
                                    "kelInstalledPackages table",
                                    id);
                drop = true;
            } else if (isMediaAgentDependent(id)) {
                log.LogMessageV(kFunction, NX_LOG_INFO,
                                "Dropping package %d from reconfig list, as it is a MA dependent package", id);
                drop = true;
            }
            if (drop) {
                log.LogMessageV(kFunction, NX_LOG_INFO, "Dropping [%s] from reconfig list", packageName.c_str());
                it = packages->erase(it);
                continue;
            }
            log.LogMessageV(kFunction, NX_LOG_INFO, "Adding package [%d] [%s] to reconfig list", id,
                            packageName.c_str());
            keptAny = true;
            ++it;
        }
    }
    if (!keptAny) {
        log.LogMessage(kFunction, NX_LOG_INFO, kNoPackagesText);
        errorText = kNoPackagesText;
        return static_cast<int>(NX_MSG_NO_PACKAGES_TO_RECONFIGURE);
    }

    log.LogMessageV(kFunction, NX_LOG_INFO, "=== RECONFIGURING Client [%s] ====", name.c_str());
    request->setint64(ClientSetup::operationType, NXInstallManager::INSTALL_CLIENT);
    request->setstring(ClientSetup::instanceName, instance);
    request->setint64(ClientSetup::remoteClient, 0);
    request->setint64(ClientSetup::localeId, static_cast<long long>(localeId));
    request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_PRE_CONFIGURE);
    XmlUtils::UpdateRequestFlags(request.get(), NXInstallManager::REQUEST_FLAG_GUI_REQUEST);
    request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
        ->setint64(NxEntities::UserEntity::userId, static_cast<long long>(userId));
    (*request->getlistobject(ClientSetup::clients, true))[0]
        .getObjectAccessor(ClientsComposition::components, true)
        ->getObjectAccessor(NXInstallManager::Components::commonInfo, true)
        ->setint64(NXInstallManager::CommonInfo::useExistingStoragePolicy, 1);

    std::unique_ptr<ClientSetup> answer;
    const int installResult = run(*request, answer);
    const long code = failureCode(installResult, answer.get());
    if (code != 0) {
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "INSTALL_CLIENT failed with error %d", static_cast<int>(code));
        if (answer) {
            const CNMessageBase* error = answer->getObjectAccessor(ClientSetup::error);
            if (error && error->isSet(KELError::errorString) && !error->getstring(KELError::errorString).empty())
                errorText = error->getstring(KELError::errorString);
            else if (const CNMessageList* answered = answer->getlistobject(ClientSetup::clients);
                     answered && !answered->empty() && !entryText((*answered)[0]).empty())
                errorText = entryText((*answered)[0]);
        }
        return static_cast<int>(code);
    }
    return 0;
}

extern "C" NX_EXPORT int UpgradeClient(unsigned long userId, unsigned long localeId, const char* clientName,
                                       int clientId, DBtran* tran)
{
    constexpr const char* kFunction = "UpgradeClient";
    NXKelLog log;
    const bool named = clientName && *clientName;
    if (!named && clientId < 1) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Invalid input");
        return -1;
    }
    ClientSetup configRequest;
    if (int rc = fillIdentity(configRequest, clientName, clientId, tran, log, kFunction); rc != 0)
        return rc;
    const std::string instance = instanceFor(clientId, tran, log, kFunction);
    log.LogMessageV(kFunction, NX_LOG_INFO, "Upgrade started for client id [%d].", clientId);
    buildSkeleton(configRequest, NXInstallManager::RequestType_CLIENT_UPGRADE, instance, userId, localeId);
    const std::string name = firstEntity(configRequest)->getstring(ClientEntity::clientName);

    std::unique_ptr<ClientSetup> configAnswer;
    if (const int code = retrieveConfiguration(configRequest, name, configAnswer, log, kFunction); code != 0)
        return code;

    std::unique_ptr<ClientSetup> request = fromAnswer(*configAnswer);
    log.LogMessageV(kFunction, NX_LOG_INFO, "=== UPGRADING Client [%s] ====", name.c_str());
    auto* version = firstClient(*request)->getObjectAccessor<App::VersionInfo>(App::Client::versionInfo, true);
    auto* release = version->getObjectAccessor<NxEntities::ReleaseEntity>(App::VersionInfo::release, true);
    // A configuration answer names the client's release by its string; the
    // pipeline also takes the release of an install from the string.
    int recordedRelease = static_cast<int>(release->getint64(NxEntities::ReleaseEntity::releaseId));
    if (!release->isSet(NxEntities::ReleaseEntity::releaseId) || recordedRelease == 0)
        if (!NxInstallManagerDBReader(tran).GetReleaseIdFromReleaseString(
                release->getstring(NxEntities::ReleaseEntity::releaseString), recordedRelease))
            recordedRelease = 0;
    if (recordedRelease == NX_CURRENT_RELEASE_ID) {
        log.LogMessageV(kFunction, NX_LOG_INFO, "Client [%s] is already at release [%d]. Nothing to upgrade",
                        name.c_str(), NX_CURRENT_RELEASE_ID);
        return 0;
    }
    release->setint64(NxEntities::ReleaseEntity::releaseId, NX_CURRENT_RELEASE_ID);
    release->setstring(NxEntities::ReleaseEntity::releaseString, NX_CURRENT_RELEASE_STRING);
    version->setstring(App::VersionInfo::buildString, NX_CURRENT_BUILD_STRING);
    request->setstring(ClientSetup::instanceName, instance);
    request->setint64(ClientSetup::operationType, NXInstallManager::INSTALL_CLIENT);
    request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_CLIENT_UPGRADE);

    std::unique_ptr<ClientSetup> answer;
    const int installResult = run(*request, answer);
    const long code = failureCode(installResult, answer.get());
    if (code != 0) {
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "INSTALL_CLIENT failed with error %d", static_cast<int>(code));
        return static_cast<int>(code);
    }
    return 0;
}

namespace {

// One client of a bulk step: its identity for the report ("id/name").
std::string describeEntity(const CNMessageBase& entity)
{
    return std::to_string(entity.getint64(ClientEntity::clientId)) + "/" + entity.getstring(ClientEntity::clientName);
}

// Settles one step of the de-configured-client upgrade. The answer's client
// entries follow the order of the request's (`sent`, one identity per
// entry); the pipeline stops at a client it cannot take and answers only the
// clients up to it. A client fails the step when its entry carries an
// error, when the answer has no entry for it, or (with `needsRecord`) when
// its entry names no recorded client: a configuration read for a client it
// cannot find answers an entry with client id 0 and no error. Each failing
// client is logged with its identity and its code, the first code is kept in
// `firstFailure`, and the client is taken out of `next` (the request of the
// following step, whose entries follow the same order). False when the step
// failed as a whole: its own result, no answer, or a request-level error
// that no client accounts for; `stepCode` then holds the code.
bool settleStep(const char* step, int result, const std::unique_ptr<ClientSetup>& answer,
                const std::vector<std::string>& sent, bool needsRecord, ClientSetup* next, long& firstFailure,
                long& stepCode, NXKelLog& log)
{
    constexpr const char* kFunction = "UpgradeAllDeconfiguredClients";
    if (result != 0 || !answer) {
        stepCode = result != 0 ? result : -1;
        return false;
    }
    const long requestCode = answerCode(answer.get());
    const CNMessageList* answered = answer->getlistobject(ClientSetup::clients);
    const std::size_t answeredCount = answered ? answered->size() : 0;
    std::vector<std::size_t> failed;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        long code = 0;
        std::string text;
        if (i >= answeredCount) {
            code = requestCode != 0 ? requestCode : -1;
            text = "the client was not processed";
        } else {
            const CNMessageBase& entry = (*answered)[i];
            code = entryCode(entry);
            text = entryText(entry);
            const CNMessageBase* entity = entryEntity(entry);
            if (code == 0 && needsRecord && (!entity || entity->getint64(ClientEntity::clientId) <= 0)) {
                code = static_cast<long>(NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED);
                text = "the client is not recorded";
            }
        }
        if (code == 0)
            continue;
        log.LogMessageV(kFunction, NX_LOG_ERROR, "%s failed for client [%s] with error %ld: %s", step, sent[i].c_str(),
                        code, text.c_str());
        if (firstFailure == 0)
            firstFailure = code;
        failed.push_back(i);
    }
    if (requestCode != 0 && failed.empty()) {
        stepCode = requestCode;
        return false;
    }
    if (next)
        if (CNMessageList* clients = next->getlistobject(ClientSetup::clients, false))
            for (auto it = failed.rbegin(); it != failed.rend(); ++it)
                if (*it < clients->size())
                    clients->erase(clients->begin() + static_cast<std::ptrdiff_t>(*it));
    return true;
}

bool hasEntries(const ClientSetup& request)
{
    const CNMessageList* clients = request.getlistobject(ClientSetup::clients);
    return clients && !clients->empty();
}

// The identities of the entries of `request`, in order.
std::vector<std::string> identitiesOf(const ClientSetup& request)
{
    std::vector<std::string> out;
    if (const CNMessageList* clients = request.getlistobject(ClientSetup::clients))
        for (const CNMessageBase& entry : *clients)
            out.push_back(describe(entry));
    return out;
}

// The client ids of the entries of `request`, in order.
std::vector<unsigned long> clientIdsOf(const ClientSetup& request)
{
    std::vector<unsigned long> out;
    if (const CNMessageList* clients = request.getlistobject(ClientSetup::clients))
        for (const CNMessageBase& entry : *clients)
            if (const CNMessageBase* entity = entryEntity(entry);
                entity && entity->getint64(ClientEntity::clientId) > 0)
                out.push_back(static_cast<unsigned long>(entity->getint64(ClientEntity::clientId)));
    return out;
}

// Appends to `listed` the clients still marked for de-configuration that it
// does not hold, with the identity their records give. A marked client
// without a record is no longer here: its mark goes.
int addMarkedClients(std::vector<ClientEntity>& listed, NXKelLog& log)
{
    constexpr const char* kFunction = "UpgradeAllDeconfiguredClients";
    std::vector<unsigned long> marked;
    if (int rc = ListClientLifecyclePending(NX_PENDING_DECONFIGURE, marked); rc != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to list the clients left to de-configure: %d", rc);
        return rc;
    }
    for (unsigned long id : marked) {
        bool known = false;
        for (const ClientEntity& entity : listed)
            known = known || entity.getint64(ClientEntity::clientId) == static_cast<long long>(id);
        if (known)
            continue;
        NXClient client(id);
        std::string name, host, guid;
        if (client.lookup(nullptr) != 0 || client.getName(name, nullptr) != 0) {
            ClearClientLifecyclePending(id, NX_PENDING_DECONFIGURE);
            continue;
        }
        client.getNetworkHostname(host, nullptr);
        client.getGUIDStr(guid, nullptr);
        log.LogMessageV(kFunction, NX_LOG_INFO, "Client [%lu/%s] is still to be de-configured", id, name.c_str());
        ClientEntity entity;
        entity.setint64(ClientEntity::clientId, static_cast<long long>(id));
        entity.setstring(ClientEntity::clientName, name);
        entity.setstring(ClientEntity::hostName, host);
        entity.setstring(ClientEntity::GUID, guid);
        listed.push_back(entity);
    }
    return 0;
}

// Clears the marks of the clients whose entries of the de-configure answer
// carry no error; the answer's entries follow the request's order.
void clearDeconfigured(const ClientSetup& request, int result, const ClientSetup* answer, NXKelLog& log)
{
    if (result != 0 || !answer)
        return;
    const CNMessageList* answered = answer->getlistobject(ClientSetup::clients);
    const std::vector<unsigned long> ids = clientIdsOf(request);
    for (std::size_t i = 0; answered && i < answered->size() && i < ids.size(); ++i)
        if (entryCode((*answered)[i]) == 0)
            if (int rc = ClearClientLifecyclePending(ids[i], NX_PENDING_DECONFIGURE); rc != 0)
                log.LogMessageV("UpgradeAllDeconfiguredClients", NX_LOG_ERROR,
                                "Failed to clear the de-configure mark of client [%lu]: %d", ids[i], rc);
}

} // namespace

extern "C" NX_EXPORT int UpgradeAllDeconfiguredClients(const char* instanceName, int releaseId)
{
    constexpr const char* kFunction = "UpgradeAllDeconfiguredClients";
    NXKelLog log;
    std::vector<ClientEntity> listed;
    if (int rc = NxInstallManagerDBReader(nullptr).GetDeconfiguredOldClients(releaseId, listed); rc != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to list the de-configured clients: %d", rc);
        return rc;
    }

    // Clients an earlier run configured at the new release and did not get
    // to de-configure again: the reader no longer lists them (they are at
    // the new release), so their marks bring them back.
    if (int rc = addMarkedClients(listed, log); rc != 0)
        return rc;

    ClientSetup configRequest;
    configRequest.setXmlWriteFlag(true);
    configRequest.setint64(ClientSetup::requestType, NXInstallManager::RequestType_DB_UPGRADE);
    configRequest.setstring(ClientSetup::hubnodeName, "DUMMY");
    configRequest.setint64(ClientSetup::remoteClient, 0);
    configRequest.setint64(ClientSetup::localeId, 0);
    configRequest.getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
        ->setint64(NxEntities::UserEntity::userId, 0);
    configRequest.setint64(ClientSetup::operationType, NXInstallManager::GET_CLIENT_CONFIG);
    CNMessageList* entries = configRequest.getlistobject(ClientSetup::clients, true);
    for (const ClientEntity& entity : listed) {
        log.LogMessageV(kFunction, NX_LOG_INFO, "Start to get client config for client [%d/%s]",
                        static_cast<int>(entity.getint64(ClientEntity::clientId)),
                        entity.getstring(ClientEntity::clientName).c_str());
        CNMessageBase& entry = entries->append();
        entry.getObjectAccessor(ClientsComposition::clientInfo, true)
            ->getObjectAccessor(App::ClientInfo::client, true)
            ->setObjectAccessor(App::Client::clientEntity, entity);
    }

    // The listed identities, kept apart from the request the pipeline may
    // rewrite, name the clients of the configuration read in its report.
    std::vector<std::string> listedNames;
    for (const ClientEntity& entity : listed)
        listedNames.push_back(describeEntity(entity));
    long firstFailure = 0;
    long stepCode = 0;
    std::unique_ptr<ClientSetup> configAnswer;
    int result = run(configRequest, configAnswer);
    std::unique_ptr<ClientSetup> request = configAnswer ? fromAnswer(*configAnswer) : nullptr;
    if (!settleStep("GET_CLIENT_CONFIG", result, configAnswer, listedNames, true, request.get(), firstFailure, stepCode,
                    log))
        return static_cast<int>(stepCode);
    if (!listed.empty() && !hasEntries(*request)) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "No client is left to upgrade");
        return static_cast<int>(firstFailure);
    }

    if (CNMessageList* clients = request->getlistobject(ClientSetup::clients, true))
        for (CNMessageBase& entry : *clients) {
            log.LogMessageV(kFunction, NX_LOG_INFO, "Start to update release info for client [%s]",
                            describe(entry).c_str());
            auto* version = entry.getObjectAccessor(ClientsComposition::clientInfo, true)
                                ->getObjectAccessor(App::ClientInfo::client, true)
                                ->getObjectAccessor(App::Client::versionInfo, true);
            version->setstring(App::VersionInfo::buildString, NX_CURRENT_BUILD_STRING);
            version->getObjectAccessor(App::VersionInfo::release, true)
                ->setstring(NxEntities::ReleaseEntity::releaseString, NX_CURRENT_RELEASE_STRING);
        }

    // Each client to configure is marked, in one commit, before the
    // configure step: a run cut off before the de-configure step (or a
    // client whose de-configure fails) leaves it marked, and the next run
    // de-configures it.
    if (int rc = MarkClientsLifecyclePending(clientIdsOf(*request), NX_PENDING_DECONFIGURE); rc != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to mark the clients to de-configure: %d", rc);
        return rc;
    }

    log.LogMessage(kFunction, NX_LOG_INFO, "Start to config clients");
    request->setstring(ClientSetup::instanceName, instanceName ? instanceName : "");
    request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_DB_UPGRADE);
    request->setstring(ClientSetup::hubnodeName, "DUMMY");
    request->setint64(ClientSetup::remoteClient, 0);
    request->setint64(ClientSetup::localeId, 0);
    request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
        ->setint64(NxEntities::UserEntity::userId, 0);
    request->setint64(ClientSetup::operationType, NXInstallManager::INSTALL_CLIENT);
    std::unique_ptr<ClientSetup> installAnswer;
    ClientSetup deconfigure(*request);
    const std::vector<std::string> installed = identitiesOf(deconfigure);
    result = run(*request, installAnswer);
    if (!settleStep("INSTALL_CLIENT", result, installAnswer, installed, false, &deconfigure, firstFailure, stepCode,
                    log))
        return static_cast<int>(stepCode);

    if (!installed.empty() && !hasEntries(deconfigure)) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "No client is left to de-configure");
        return static_cast<int>(firstFailure);
    }
    NxFaultInjection::pausePoint(NX_PAUSE_UPGRADE_CONFIGURED);
    log.LogMessage(kFunction, NX_LOG_INFO, "Start to deconfig clients");
    deconfigure.setint64(ClientSetup::operationType, NXInstallManager::DECONFIGURE_CLIENT);
    std::unique_ptr<ClientSetup> deconfigAnswer;
    const std::vector<std::string> deconfigured = identitiesOf(deconfigure);
    result = run(deconfigure, deconfigAnswer);
    clearDeconfigured(deconfigure, result, deconfigAnswer.get(), log);
    if (!settleStep("DECONFIGURE_CLIENT", result, deconfigAnswer, deconfigured, false, nullptr, firstFailure, stepCode,
                    log))
        return static_cast<int>(stepCode);
    log.LogMessage(kFunction, NX_LOG_INFO, "completed");
    return static_cast<int>(firstFailure);
}

extern "C" NX_EXPORT bool CanClientBeUpgraded(unsigned long clientId, unsigned long jobId, std::string& errorText,
                                              DBtran* tran)
{
    constexpr const char* kFunction = "CanClientBeUpgraded";
    NXKelLog log;
    const std::string instance = instanceFor(static_cast<int>(clientId), nullptr, log, kFunction);
    ClientSetup request;
    request.setXmlWriteFlag(true);
    request.setint64(ClientSetup::operationType, NXInstallManager::CHECK_INSTALL_REQUIREMENTS);
    request.setint64(ClientSetup::requestType, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
    request.setstring(ClientSetup::instanceName, instance);
    request.setint64(ClientSetup::jobId, static_cast<long long>(jobId));
    request.setint64(ClientSetup::remoteClient, 0);
    request.setstring(ClientSetup::hubnodeName, "DUMMY");
    firstEntity(request);
    CNMessageBase& entry = (*request.getlistobject(ClientSetup::clients, true))[0];
    entry.setint64(ClientsComposition::includeDeconfiguredAgents, 1);

    NXClient record(clientId);
    if (int rc = clientId == 0 ? -1 : record.lookup(tran); rc != 0) {
        errorText = "Client lookup failed";
        log.LogMessageV(kFunction, NX_LOG_ERROR, "%s for client [%lu]: %d", errorText.c_str(), clientId, rc);
        return false;
    }
    App::Client* client = firstClient(request);
    std::string password, installDirectory, guid, name, hostName;
    int nxdPort = 0;
    if (record.getPassword(password, tran) == 0 && !password.empty())
        client->setstring(App::Client::password, password);
    if (record.getNXDPort(nxdPort, tran) == 0)
        client->setint64(App::Client::nxdPort, nxdPort);
    if (record.getInstallDirectory(installDirectory, 4, tran) == 0)
        client->setstring(App::Client::installDirectory, installDirectory);
    record.getGUIDStr(guid, tran);
    record.getName(name, tran);
    record.getNetworkHostname(hostName, tran);
    ClientEntity* entity = firstEntity(request);
    entity->setint64(ClientEntity::clientId, static_cast<long long>(clientId));
    entity->setstring(ClientEntity::GUID, guid);
    entity->setstring(ClientEntity::clientName, name);
    entity->setstring(ClientEntity::hostName, hostName);

    std::string osType, osSubType, platformType, osVersion;
    int osId = 0;
    if (NXKelOperatingSystem(tran).GetKELOperatingSystemInfoByClientId(static_cast<int>(clientId), osType, osSubType,
                                                                       platformType, osVersion, &osId) == 0) {
        auto* os = client->getObjectAccessor(App::Client::osInfo, true);
        os->setstring(App::OperatingSystem::osType, osType);
        os->setstring(App::OperatingSystem::osSubType, osSubType);
        os->setstring(App::OperatingSystem::platformType, platformType);
        os->setstring(App::OperatingSystem::osVersion, osVersion);
        os->setint64(App::OperatingSystem::osId, osId);
    }
    auto* version = client->getObjectAccessor(App::Client::versionInfo, true);
    version->setstring(App::VersionInfo::buildString, NX_CURRENT_BUILD_STRING);
    version->getObjectAccessor(App::VersionInfo::release, true)
        ->setstring(NxEntities::ReleaseEntity::releaseString, NX_CURRENT_RELEASE_STRING);
    // The check of install requirements asks for the client's binary set;
    // the recorded one is given (none when it is not recorded).
    int binarySet = 0;
    if (ClientProperties(clientId).getBinarySetID(binarySet, tran) == 0 && binarySet != 0)
        entry.getObjectAccessor(ClientsComposition::clientInfo, true)
            ->getObjectAccessor(App::ClientInfo::clientProps, true)
            ->setint64(App::ClientProps::binarySetId, binarySet);

    std::vector<int> installed;
    if (int rc = NXInstalledPackages(tran).GetListOfInstalledPackages(static_cast<int>(clientId), installed); rc != 0)
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Client package retrieval failed for client [%lu]: %d", clientId, rc);
    CNMessageList* packages = entry.getObjectAccessor(ClientsComposition::components, true)
                                  ->getlistobject(NXInstallManager::Components::packages, true);
    for (int id : installed)
        packages->append().setint64(PackageInformation::packageId, id);

    std::unique_ptr<ClientSetup> answer;
    const int result = run(request, answer);
    if (result != 0) {
        errorText = "Failed to check client upgrade status";
        log.LogMessageV(kFunction, NX_LOG_ERROR, "%s for client [%lu] with error %d", errorText.c_str(), clientId,
                        result);
        return false;
    }
    if (!answer)
        return false;
    return NXReadUpgradeCheckAnswer(*answer, errorText);
}

bool NXReadUpgradeCheckAnswer(const ClientSetup& answer, std::string& errorText)
{
    long code = answerCode(&answer);
    if (const CNMessageList* answered = answer.getlistobject(ClientSetup::clients); answered && !answered->empty())
        if ((*answered)[0].getObjectAccessor(ClientsComposition::error)) {
            if (code == 0)
                code = entryCode((*answered)[0]);
            if (std::string text = entryText((*answered)[0]); !text.empty())
                errorText = text;
        }
    return code == 0;
}

extern "C" NX_EXPORT bool UpgradeVirtualServerAgentOnHN()
{
    NXKelLog log;
    int previousRelease = 0;
    if (ClientProperties(NX_HUBNODE_CLIENT_ID).getPreviousReleaseId(previousRelease, nullptr) != 0)
        previousRelease = 0;
    NXVirtualServerAgent agent;
    const bool upgraded =
        agent.upgradeVSAAgent(NX_HUBNODE_CLIENT_ID, static_cast<unsigned long>(std::max(previousRelease, 0)));
    log.LogMessageV("UpgradeVirtualServerAgentOnHN", NX_LOG_DEBUG, "VSA upgrade %s for HN",
                    upgraded ? "completed" : "failed");
    return upgraded;
}

extern "C" NX_EXPORT bool UpdateBaseline()
{
    NXKelLog log;
    std::vector<int> clients;
    if (NXInstalledPackages(nullptr).UpdateBaselineWithClientVersionStrUpdated(clients) != 0) {
        log.LogMessage("UpdateBaseline", NX_LOG_ERROR, "Failed to update client baseline in bulk");
        return false;
    }
    return true;
}

extern "C" NX_EXPORT void CheckForUpdatesAlerts()
{
    constexpr const char* kFunction = "CheckForUpdatesAlerts";
    NXKelLog log;
    auto updates = std::make_unique<NXUpdates>();
    log.LogMessage(kFunction, NX_LOG_INFO, "Performing Upgrade and Update checks to alert the user.");
    if (updates->AlertIfUpdatesNeeded(true) != 0)
        log.LogMessage(kFunction, NX_LOG_INFO, "Failed to check for Automatic Updates!");
}
