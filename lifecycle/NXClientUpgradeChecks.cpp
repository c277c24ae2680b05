// Whether a client can be upgraded, and the maintenance entries the host calls
// around an upgrade: the agent upgrade on the Hubnode, baseline and alerts.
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

// Decides whether a client can be upgraded by sending a requirements check through the install
// pipeline, and runs maintenance around an upgrade: the virtual server agent on the Hubnode, the
// client baseline and the update alerts. The check describes one client from its database records
// (identity, settings, operating system, binary set, installed packages) but gives the current
// release as its version. NXReadUpgradeCheckAnswer then reduces the pipeline's answer to true or
// false plus an error text. A failed client lookup, a failed run or a missing answer gives false
// before that step. The remaining entries take no arguments and share no state with the check.
extern "C" NX_EXPORT bool CanClientBeUpgraded(unsigned long clientId, unsigned long jobId, std::string& errorText,
                                              DBtran* tran)
{
    constexpr const char* kFunction = "CanClientBeUpgraded";
    NXKelLog log;
    // Read with null in place of the caller's transaction. When no instance is recorded the
    // default one is used, so this step never ends the check.
    const std::string instance = instanceFor(static_cast<int>(clientId), nullptr, log, kFunction);
    ClientSetup request;
    request.setXmlWriteFlag(true);
    request.setint64(ClientSetup::operationType, NXInstallManager::CHECK_INSTALL_REQUIREMENTS);
    request.setint64(ClientSetup::requestType, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
    request.setstring(ClientSetup::instanceName, instance);
    request.setint64(ClientSetup::jobId, static_cast<long long>(jobId));
    request.setint64(ClientSetup::remoteClient, 0);
    request.setstring(ClientSetup::hubnodeName, "DUMMY");
    // Called for its effect: it creates the first client entry, without which index 0 on the next
    // line would not exist. The later firstClient and NXFirstClientEntity calls reach this same
    // entry, so all the edits below describe one client.
    NXFirstClientEntity(request);
    CNMessageBase& entry = (*request.getlistobject(ClientSetup::clients, true))[0];
    entry.setint64(ClientsComposition::includeDeconfiguredAgents, 1);

    NXClient record(clientId);
    // Id 0 is refused as -1 without a database lookup. Nothing has been sent to the pipeline at
    // this point, so returning here leaves no work behind.
    if (int rc = clientId == 0 ? -1 : record.lookup(tran); rc != 0) {
        errorText = "Client lookup failed";
        log.LogMessageV(kFunction, NX_LOG_ERROR, "%s for client [%lu]: %d", errorText.c_str(), clientId, rc);
        return false;
    }
    App::Client* client = firstClient(request);
    std::string password, installDirectory, guid, name, hostName;
    int nxdPort = 0;
    // The password, port and install directory are optional: each field is set only when its read
    // succeeds, so a failed read leaves it unset in the request instead of sending an empty or
    // zero value.
    if (record.getPassword(password, tran) == 0 && !password.empty())
        client->setstring(App::Client::password, password);
    if (record.getNXDPort(nxdPort, tran) == 0)
        client->setint64(App::Client::nxdPort, nxdPort);
    if (record.getInstallDirectory(installDirectory, 4, tran) == 0)
        client->setstring(App::Client::installDirectory, installDirectory);
    // These three results are not tested, unlike the lookup above: a failed read does not end the
    // check, and the fields are set in the entity either way.
    record.getGUIDStr(guid, tran);
    record.getName(name, tran);
    record.getNetworkHostname(hostName, tran);
    ClientEntity* entity = NXFirstClientEntity(request);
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
    // The version given is the one this build was made for, not the one recorded for the client,
    // so the requirements are checked against the upgrade's target.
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
    // A failed package read is logged but does not stop the check; the request then goes out with
    // whatever ids the list holds.
    if (int rc = NXInstalledPackages(tran).GetListOfInstalledPackages(static_cast<int>(clientId), installed); rc != 0)
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Client package retrieval failed for client [%lu]: %d", clientId, rc);
    CNMessageList* packages = entry.getObjectAccessor(ClientsComposition::components, true)
                                  ->getlistobject(NXInstallManager::Components::packages, true);
    for (int id : installed)
        packages->append().setint64(PackageInformation::packageId, id);

    std::unique_ptr<ClientSetup> answer;
    // The result covers only the pipeline call itself. A call that returns 0 can still carry a
    // refusal inside its answer, which is read separately below.
    const int result = run(request, answer);
    if (result != 0) {
        errorText = "Failed to check client upgrade status";
        log.LogMessageV(kFunction, NX_LOG_ERROR, "%s for client [%lu] with error %d", errorText.c_str(), clientId,
                        result);
        return false;
    }
    // run leaves the answer null when the pipeline returns nothing or a message of another type;
    // errorText is then left as the caller passed it.
    if (!answer)
        return false;
    return NXReadUpgradeCheckAnswer(*answer, errorText);
}

bool NXReadUpgradeCheckAnswer(const ClientSetup& answer, std::string& errorText)
{
    // The request-level code takes precedence. With 7 here and 5 in the first entry the outcome is
    // 7; with 0 here and 5 in the entry it is 5, and the check fails in both cases.
    long code = answerCode(&answer);
    if (const CNMessageList* answered = answer.getlistobject(ClientSetup::clients); answered && !answered->empty())
        if ((*answered)[0].getObjectAccessor(ClientsComposition::error)) {
            // An error object without a code set reads as 0, so its mere presence does not fail
            // the check.
            if (code == 0)
                code = entryCode((*answered)[0]);
            // Copied even when the code is 0, so a caller can receive a text together with true.
            // An empty text leaves the caller's string untouched.
            if (std::string text = entryText((*answered)[0]); !text.empty())
                errorText = text;
        }
    return code == 0;
}

extern "C" NX_EXPORT bool UpgradeVirtualServerAgentOnHN()
{
    NXKelLog log;
    int previousRelease = 0;
    // A failed read counts as release 0, so the agent upgrade is still attempted.
    if (ClientProperties(NX_HUBNODE_CLIENT_ID).getPreviousReleaseId(previousRelease, nullptr) != 0)
        previousRelease = 0;
    NXVirtualServerAgent agent;
    // The clamp must come before the cast: a recorded -1 would otherwise turn into a huge unsigned
    // release id, whereas here it becomes 0.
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
    // One call handles the clients in bulk, without a caller's transaction; any non-zero code is
    // reported to the host as false.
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
    // A failure is only logged, at info level. The function returns nothing, so the host cannot
    // tell that the check did not complete.
    if (updates->AlertIfUpdatesNeeded(true) != 0)
        log.LogMessage(kFunction, NX_LOG_INFO, "Failed to check for Automatic Updates!");
}
