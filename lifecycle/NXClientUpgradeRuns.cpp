// What the reconfigure, upgrade and bulk upgrade share: running their request
// through the pipeline and reading the client and codes of its answer.
#include "lifecycle/NXClientUpgradeRuns.h"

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
#include "packages/NXVirtualServerAgent.h"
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

namespace nxupgrade {

namespace {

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

} // namespace

// The client's installation instance as recorded, or the default one.
std::string instanceFor(int clientId, DBtran* tran, NXKelLog& log, const char* function)
{
    std::string instance;
    if (!NXRecordedClientInstance(clientId, tran, instance))
        log.LogMessageV(function, NX_LOG_DEBUG,
                        "Failed to get instance name for client Id [%d] from DB. Using default Instance", clientId);
    return instance;
}

// The client record of the first entry, created when absent.
App::Client* firstClient(ClientSetup& request)
{
    NXFirstClientEntity(request);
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

// The identity of an entry for the log: "id/name".
std::string describe(const CNMessageBase& entry)
{
    const CNMessageBase* entity = entryEntity(entry);
    if (!entity)
        return "?/?";
    return std::to_string(entity->getint64(ClientEntity::clientId)) + "/" + entity->getstring(ClientEntity::clientName);
}

} // namespace nxupgrade
