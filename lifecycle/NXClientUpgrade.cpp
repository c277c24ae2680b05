// Reconfiguring and upgrading one client: its recorded configuration read and
// sent back through the request pipeline as the new request.
#include "lifecycle/NXClientUpgrade.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NXClientSetupBuild.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallRequestUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "include/NXInstallManagerApi.h"
#include "lifecycle/NXClientLifecyclePending.h"
#include "lifecycle/NXClientUpgradeRuns.h"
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

using namespace nxupgrade;

namespace {

// Used twice when nothing is left to reconfigure: as the log line and as the caller's errorText.
constexpr const char* kNoPackagesText = "There are no packages to reconfigure";
// Packages that depend on a media agent, beside the media agents themselves:
// a reconfigure never runs them.
constexpr int kMediaAgentDependants[] = {52, 53, 1302};

// An id found in either list counts. For 1302 the first search can fail and the second still gives
// true. ReconfigureClient applies this to packages that were asked for by id as well.
bool isMediaAgentDependent(int packageId)
{
    return std::ranges::find(NX_MEDIA_AGENT_PACKAGES, packageId) != std::end(NX_MEDIA_AGENT_PACKAGES) ||
           std::ranges::find(kMediaAgentDependants, packageId) != std::end(kMediaAgentDependants);
}

// The failure code of a run: the call's own result, else the answer's
// request-level code, else the code of its first failing entry (a failure of
// a client's entry is the client's failure, also when the request itself
// reports none); 0 when nothing failed.
long failureCode(int result, const ClientSetup* answer)
{
    // The order goes from the widest failure to the narrowest. With a result of 0, no
    // request-level code and two entries with the codes 0 and 42, the function returns 42; a
    // result of 5 would hide all of that and return 5.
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

// Whether a run failed as a whole: its own result, no answer, or a
// request-level error.
bool runFailed(int result, const std::unique_ptr<ClientSetup>& answer)
{
    // Unlike failureCode, this leaves the codes of single entries out of account. The missing
    // answer is tested before the answer's code is read.
    return result != 0 || !answer || answerCode(answer.get()) != 0;
}

// Runs `request`, the configuration read of client `name`, into `answer`:
// 0, or the code of its failure (the run's own result, else the answer's).
int retrieveConfiguration(ClientSetup& request, const std::string& name, std::unique_ptr<ClientSetup>& answer,
                          NXKelLog& log, const char* function)
{
    log.LogMessageV(function, NX_LOG_INFO, "Retrieving existing client configuration for %s.", name.c_str());
    const int result = run(request, answer);
    // A configuration read passes when only a client's entry reports an error, because runFailed
    // looks no further than the request level. The install runs use failureCode instead, where
    // such an entry is a failure.
    if (!runFailed(result, answer))
        return 0;
    const long code = result != 0 ? result : answerCode(answer.get());
    log.LogMessageV(function, NX_LOG_DEBUG, "GET_CLIENT_CONFIG failed with error %d", static_cast<int>(code));
    return static_cast<int>(code);
}

// The client record and identity of a reconfigure or upgrade. -1 for a
// missing identity, NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED when the record
// cannot be read, else 0 and the identity in the request's first entry.
int fillIdentity(ClientSetup& request, const char* clientName, int& clientId, DBtran* tran, NXKelLog& log,
                 const char* function)
{
    // Turns a null name into an empty one, so the rest of the function needs only the empty test.
    std::string name = clientName ? clientName : "";
    std::unique_ptr<NXClient> client;
    // A name wins over an id. Given "web1" and the id 12, the lookup goes by "web1", and the id is
    // replaced further down by that of the record found.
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
    // clientId is the caller's variable, so the id found by name reaches the caller too.
    // ReconfigureClient needs it for the virtual client test and the package table, UpgradeClient
    // for finding the instance.
    if (clientId <= 0 || !name.empty()) {
        unsigned long id = 0;
        client->getClientId(id, tran);
        clientId = static_cast<int>(id);
    }
    std::string guid, hostName;
    client->getGUIDStr(guid, tran);
    // Only a lookup by id takes the name from the record; a name given by the caller goes into the
    // request as it was given.
    if (name.empty())
        client->getName(name, tran);
    client->getNetworkHostname(hostName, tran);
    ClientEntity* entity = NXFirstClientEntity(request);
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
    // The type is what sets the two reads apart: a reconfigure asks for the client with its
    // packages, an upgrade uses the upgrade type. The rest of the skeleton is the same for both.
    request.setint64(ClientSetup::requestType, requestType);
    request.setstring(ClientSetup::instanceName, instance);
    request.setint64(ClientSetup::remoteClient, 0);
    request.setint64(ClientSetup::localeId, static_cast<long long>(localeId));
    request.getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
        ->setint64(NxEntities::UserEntity::userId, static_cast<long long>(userId));
    request.setstring(ClientSetup::hubnodeName, "DUMMY");
    request.setint64(ClientSetup::operationType, NXInstallManager::GET_CLIENT_CONFIG);
    // Called for its effect only: it makes sure that the first client entry exists before the next
    // statement indexes it with [0]. An identity that fillIdentity has already put there is kept,
    // as no identity field is set here.
    NXFirstClientEntity(request);
    (*request.getlistobject(ClientSetup::clients, true))[0].setint64(ClientsComposition::includeDeconfiguredAgents, 1);
}

} // namespace

// Makes two passes through the request pipeline. The first reads the client's configuration; the
// answer is turned into a new request, its package list is cut down, and the second pass runs it
// as INSTALL_CLIENT. Returns 0, -1 for a missing identity, or the code of the step that failed.
// errorText is set only where a text is available, so the return value decides whether the call
// succeeded.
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
    // Read back from the request because a caller may have given only an id, in which case
    // fillIdentity took the name from the record.
    const std::string name = NXFirstClientEntity(configRequest)->getstring(ClientEntity::clientName);

    std::unique_ptr<ClientSetup> configAnswer;
    if (const int code = retrieveConfiguration(configRequest, name, configAnswer, log, kFunction); code != 0) {
        // A failed read may still have brought an answer. The text of its first entry is handed on
        // only when it is not empty; otherwise errorText keeps what the caller put there.
        if (configAnswer)
            if (const CNMessageList* clients = configAnswer->getlistobject(ClientSetup::clients);
                clients && !clients->empty() && !entryText((*clients)[0]).empty())
                errorText = entryText((*clients)[0]);
        return code;
    }

    log.LogMessageV(kFunction, NX_LOG_INFO, "Building reconfig request for %s.", name.c_str());
    std::unique_ptr<ClientSetup> request = fromAnswer(*configAnswer);
    CNMessageList* clients = request->getlistobject(ClientSetup::clients, true);
    // Stays null when the answer has no client entry or no components. The whole selection below
    // is then skipped, keptAny stays false, and the call ends with the message that there is
    // nothing to reconfigure.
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
        // A failure here does not end the reconfigure: the client is treated as not virtual, and
        // its packages are then looked up in the table. NX_APPMODEL_NOT_SET is the ordinary case
        // of a property that was not recorded, so it is not logged.
        if (int rc = ClientProperties(static_cast<unsigned long>(clientId)).isVirtualClient(isVirtual, tran);
            rc != 0 && rc != NX_APPMODEL_NOT_SET) {
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "isVirtualClient failed with error %d", rc);
            isVirtual = false;
        }
        // A requested package overrides this: for packageId 0 a virtual client keeps its reported
        // list, while for packageId 700 the same client is cut down to 700 and its add-on like any
        // other.
        const bool keepReported = packageId <= 0 && isVirtual;
        NxInstallManagerDBReader reader(tran);
        if (keepReported) {
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Client %d is virtual client. Not consulting package table",
                            clientId);
        } else if (packageId <= 0) {
            // Without the table's list there is nothing to compare the reported packages with, so
            // the call ends here, before any install request is sent.
            if (int rc = reader.GetClientInstalledPackagesFromPackageTbl(clientId, wanted); rc != 0) {
                log.LogMessageV(kFunction, NX_LOG_DEBUG,
                                "GetClientInstalledPackagesFromPackageTbl failed with error %d", rc);
                return rc;
            }
        } else {
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Requested reconfigure of package [%d].", packageId);
            wanted.push_back(packageId);
            int addOn = 0;
            // The add-on is optional: a failed lookup or an id of 0 just leaves the requested
            // package alone. If 700 has the add-on 701, wanted becomes 700 and 701, provided that
            // the client reports 701 as well.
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
            // Two tests decide, in this order. With wanted holding 700 and 701 and the client
            // reporting 700, 52 and 701, package 52 goes as not asked for. When the reported list
            // is kept, wanted is empty and the first test is skipped, so only the media agent test
            // can drop a package.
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
                // erase returns the position after the removed package, so the loop goes on from
                // there without advancing; an extra step would pass over the next package
                // unchecked.
                it = packages->erase(it);
                continue;
            }
            log.LogMessageV(kFunction, NX_LOG_INFO, "Adding package [%d] [%s] to reconfig list", id,
                            packageName.c_str());
            keptAny = true;
            ++it;
        }
    }
    // Reached with no package list as well as with one that was emptied. Asking for package 52
    // alone ends here, since it is dropped as depending on a media agent even though it was
    // requested.
    if (!keptAny) {
        log.LogMessage(kFunction, NX_LOG_INFO, kNoPackagesText);
        errorText = kNoPackagesText;
        return static_cast<int>(NX_MSG_NO_PACKAGES_TO_RECONFIGURE);
    }

    // From here on the first client entry is known to exist, because keptAny can become true only
    // through a package found in it. That is why it is indexed with [0] below without a test.
    log.LogMessageV(kFunction, NX_LOG_INFO, "=== RECONFIGURING Client [%s] ====", name.c_str());
    // The request was made from the answer to a configuration read, so its operation and type are
    // set anew here to turn it into an install.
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
    // Entry codes count this time: the request as a whole may report no error while the client's
    // own entry failed, and the reconfigure must then fail too.
    const long code = failureCode(installResult, answer.get());
    if (code != 0) {
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "INSTALL_CLIENT failed with error %d", static_cast<int>(code));
        if (answer) {
            // The request-level text is preferred, and the text of the first entry is used when
            // that one is unset or empty. If neither has a text, errorText is left alone and the
            // caller has only the code.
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

// Follows the same read, change and install path as ReconfigureClient, but keeps the whole package
// list and changes the release instead. There is no error text, so the caller learns of a failure
// by the code alone. A result of 0 also covers a client that needed no upgrade.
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
    // Comes after fillIdentity, which has set clientId by now even when the caller gave only a
    // name.
    const std::string instance = instanceFor(clientId, tran, log, kFunction);
    log.LogMessageV(kFunction, NX_LOG_INFO, "Upgrade started for client id [%d].", clientId);
    // Fills in the remaining fields around the identity that is already in the request; here the
    // two steps run in the opposite order from ReconfigureClient.
    buildSkeleton(configRequest, NXInstallManager::RequestType_CLIENT_UPGRADE, instance, userId, localeId);
    const std::string name = NXFirstClientEntity(configRequest)->getstring(ClientEntity::clientName);

    std::unique_ptr<ClientSetup> configAnswer;
    if (const int code = retrieveConfiguration(configRequest, name, configAnswer, log, kFunction); code != 0)
        return code;

    std::unique_ptr<ClientSetup> request = fromAnswer(*configAnswer);
    log.LogMessageV(kFunction, NX_LOG_INFO, "=== UPGRADING Client [%s] ====", name.c_str());
    // The version and release nodes are created when the answer lacks them, so the reads and the
    // writes below need no null test.
    auto* version = firstClient(*request)->getObjectAccessor<App::VersionInfo>(App::Client::versionInfo, true);
    auto* release = version->getObjectAccessor<NxEntities::ReleaseEntity>(App::VersionInfo::release, true);
    // A configuration answer names the client's release by its string; the
    // pipeline also takes the release of an install from the string.
    int recordedRelease = static_cast<int>(release->getint64(NxEntities::ReleaseEntity::releaseId));
    // An id that is unset or 0 is looked up from the release string. If that fails too, the
    // release counts as 0, the value used here for an unknown release.
    if (!release->isSet(NxEntities::ReleaseEntity::releaseId) || recordedRelease == 0)
        if (!NxInstallManagerDBReader(tran).GetReleaseIdFromReleaseString(
                release->getstring(NxEntities::ReleaseEntity::releaseString), recordedRelease))
            recordedRelease = 0;
    // Only the release ids are compared, not the build strings. If the current id were 17, a
    // recorded 17 would return 0 here without an install, and a recorded 16 would go on.
    if (recordedRelease == NX_CURRENT_RELEASE_ID) {
        log.LogMessageV(kFunction, NX_LOG_INFO, "Client [%s] is already at release [%d]. Nothing to upgrade",
                        name.c_str(), NX_CURRENT_RELEASE_ID);
        return 0;
    }
    // Id, string and build are changed together so that they name the same target. As the pipeline
    // can also take the release from the string, leaving the old string in place would contradict
    // the new id.
    release->setint64(NxEntities::ReleaseEntity::releaseId, NX_CURRENT_RELEASE_ID);
    release->setstring(NxEntities::ReleaseEntity::releaseString, NX_CURRENT_RELEASE_STRING);
    version->setstring(App::VersionInfo::buildString, NX_CURRENT_BUILD_STRING);
    request->setstring(ClientSetup::instanceName, instance);
    request->setint64(ClientSetup::operationType, NXInstallManager::INSTALL_CLIENT);
    request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_CLIENT_UPGRADE);

    std::unique_ptr<ClientSetup> answer;
    const int installResult = run(*request, answer);
    // As in a reconfigure, an error in the client's own entry makes the upgrade fail, even when
    // the request as a whole reports none.
    const long code = failureCode(installResult, answer.get());
    if (code != 0) {
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "INSTALL_CLIENT failed with error %d", static_cast<int>(code));
        return static_cast<int>(code);
    }
    return 0;
}
