// Clients for the virtual machines that a virtual-server agent discovered:
// machines the domain knows already are reported back, the others are
// installed as clients through the per-client driver. Discovery runs of one
// virtual-server instance are serialised by a system-wide named mutex, so
// that two runs never create the same machines twice.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallXmlUtils.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/base/CTimeInterval.h"
#include "platform/base/NxNamedMutex.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"

using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;

namespace {

// Five minutes at most. A run that still lacks the mutex by then gives up before it has resolved
// or installed a machine, so its caller has to start the discovery again.
constexpr std::int64_t kLockWaitSeconds = 300;

// Holds the instance's mutex until the operation returns, on every path.
class HeldMutex {
public:
    // Takes over a mutex that is locked already and does not lock it itself. Wrap one only after a
    // successful lock, because the destructor unlocks whatever it was given.
    explicit HeldMutex(std::unique_ptr<FXNamedMutex> mutex) : m_mutex(std::move(mutex)) {}
    ~HeldMutex()
    {
        if (m_mutex)
            m_mutex->Unlock();
    }
    // Not copyable, so one lock can never be released twice. This also rules out moving, which is
    // why BulkInstallClients keeps the object behind a unique_ptr.
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;

private:
    std::unique_ptr<FXNamedMutex> m_mutex;
};

App::ClientInfo* entryInfo(ClientsComposition& entry)
{
    // The false argument asks for the part without creating it, so an entry without client
    // information gives null and the helpers below test for that.
    return entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
}

App::Client* entryClient(ClientsComposition& entry)
{
    App::ClientInfo* info = entryInfo(entry);
    return info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
}

std::string entryVMGuid(ClientsComposition& entry)
{
    App::ClientInfo* info = entryInfo(entry);
    auto* props = info ? info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false) : nullptr;
    // A machine without client properties yields an empty GUID rather than an error, and
    // vmGuidProps then writes that empty value.
    return props ? props->getstring(App::ClientProps::vmGuid) : std::string();
}

// A ClientProps that holds only the VM GUID.
App::ClientProps vmGuidProps(const std::string& vmGuid)
{
    App::ClientProps props;
    props.setXmlWriteFlag(true);
    props.setstring(App::ClientProps::vmGuid, vmGuid);
    return props;
}

// Whether the entry names a client that is already known: it carries a
// client id (0 names no client), and its first package, when it has one, is
// not marked as not auto-discovered.
bool isExistingEntry(ClientsComposition& entry)
{
    ClientEntity* entity = XmlUtils::GetClientEntity(&entry);
    // Without an entity or a usable id the machine counts as new, whatever its packages say.
    if (!entity || !entity->isSet(ClientEntity::clientId) || entity->getint64(ClientEntity::clientId) == 0)
        return false;
    auto* components = entry.getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, false);
    CNMessageList* packages =
        components ? components->getlistobject(NXInstallManager::Components::packages, false) : nullptr;
    // An id with no packages to contradict it is enough to count as known.
    if (!packages || packages->size() == 0)
        return true;
    // Only the first package decides; marks on later packages are not looked at.
    const CNMessageBase& first = (*packages)[0];
    // An unset mark counts as discovered. With client id 42, a first package marked 0 sends the
    // entry to the install, while one marked 1 or not marked makes it a known machine.
    return !first.isSet(NXInstallManager::PackageInformation::autoDiscovered) ||
           first.getint64(NXInstallManager::PackageInformation::autoDiscovered) != 0;
}

// The reduced entry that reports a known machine, built from its request
// entry alone.
ClientsComposition reducedEntry(ClientsComposition& source)
{
    ClientsComposition entry;
    entry.setXmlWriteFlag(true);
    auto* error = entry.getObjectAccessor<KELError>(ClientsComposition::error, true);
    // Nothing is run for a known machine, so its result is filled in here as error code 0, the
    // value that stands for success in a client's result.
    error->setint64(KELError::errorCode, 0);
    entry.setint64(ClientsComposition::bulkEntry, 1);
    entry.setint64(ClientsComposition::bulkEntryMark, 0);
    auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
    if (App::Client* given = entryClient(source)) {
        // Ports are carried over only when the request set them, so an unset port stays unset in
        // the response instead of turning into a number the request never gave.
        if (given->isSet(App::Client::nxdPort))
            client->setint64(App::Client::nxdPort, given->getint64(App::Client::nxdPort));
        if (given->isSet(App::Client::evmgrcPort))
            client->setint64(App::Client::evmgrcPort, given->getint64(App::Client::evmgrcPort));
    }
    auto* entity = client->getObjectAccessor<ClientEntity>(App::Client::clientEntity, true);
    // isExistingEntry has already required an entity with a nonzero id, so for the entries that
    // reach this function the id, client name and host name come from the request.
    if (ClientEntity* given = XmlUtils::GetClientEntity(&source)) {
        entity->setint64(ClientEntity::clientId, given->getint64(ClientEntity::clientId));
        entity->setstring(ClientEntity::clientName, given->getstring(ClientEntity::clientName));
        entity->setstring(ClientEntity::hostName, given->getstring(ClientEntity::hostName));
    }
    // The properties are replaced by a record with the GUID alone, so no other property of the
    // request entry is echoed in the response.
    info->setObjectAccessor(App::ClientInfo::clientProps, vmGuidProps(entryVMGuid(source)));
    return entry;
}

// A new entry with the request entry's client information and components.
ClientsComposition toProcessEntry(ClientsComposition& source)
{
    // Just the two parts copied below go on to the install. Other fields of the source entry, such
    // as an error or a bulk mark, are left behind.
    ClientsComposition entry;
    entry.setXmlWriteFlag(true);
    if (App::ClientInfo* info = entryInfo(source))
        entry.setObjectAccessor(ClientsComposition::clientInfo, *info);
    if (const CNMessageBase* components = source.getObjectAccessor(ClientsComposition::components))
        entry.setObjectAccessor(ClientsComposition::components, *components);
    return entry;
}

} // namespace

// The instance id is part of the name, so runs of different instances do not wait for each other.
// Instance 7 gives VMClientCreationMutex_7.
std::string NXInstallManagerClientProcessor::VMClientCreationMutexName(unsigned int instanceId)
{
    // The longest name has 21 letters, an underscore and ten digits, 33 bytes with the terminator,
    // so snprintf does not cut it off.
    char name[128];
    std::snprintf(name, sizeof name, "%s_%u", "VMClientCreationMutex", instanceId);
    return name;
}

// Checks the requester, takes the instance's mutex, resolves names, and splits the machines into
// known and new. New ones go through ProcessClientRequest; known ones are added to the response
// afterwards. The mutex is held until the return, so the split stays valid against other runs of
// the same instance while clients are created.
bool NXInstallManagerClientProcessor::BulkInstallClients()
{
    const char* const function = "BulkInstallClients";
    m_log.LogMessage(function, NX_LOG_INFO, "Install client started");
    // A remote peer creates clients only as a user who logged in and may
    // install clients on this Hubnode.
    if (!IsRemoteRequesterUserWithRight(function))
        return false;
    NxInstallManagerDBReader reader(m_pDBTran);
    NxInstallManagerDBWriter writer(m_pDBTran);

    std::string xml;
    if (const int rc = m_pRequest->serialize(xml)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to serialize XML Error [%d]", rc);
        return false;
    }
    unsigned int instanceId = 0;
    // Not fatal: a request without a readable instance id continues with id 0, which means that no
    // mutex is taken.
    if (XmlUtils::GetVMInstanceID(m_pRequest, instanceId) != 0) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Failed to get VSA instanceId.");
        instanceId = 0;
    }

    // Declared outside the block so that the lock outlasts it and covers name resolution, the
    // install and the GUID update.
    std::unique_ptr<HeldMutex> held;
    if (instanceId != 0) {
        std::unique_ptr<FXNamedMutex> mutex(new (std::nothrow) FXNamedMutex(VMClientCreationMutexName(instanceId)));
        if (!mutex) {
            m_log.LogMessage(function, NX_LOG_INFO, "Failed to allocate the memory for lock object");
            return false;
        }
        if (!mutex->TryLock(CTimeInterval::FromSeconds(kLockWaitSeconds))) {
            m_log.LogMessageV(function, NX_LOG_INFO,
                              "Failed to acquire lock for VSA instance[%u] for VM client creation", instanceId);
            return false;
        }
        m_log.LogMessageV(function, NX_LOG_DEBUG,
                          "Successfully acquired lock for VSA instance[%u] for VM client creation", instanceId);
        // The mutex is wrapped only now that it is locked. The two failure returns above therefore
        // never unlock a mutex this run does not hold.
        held = std::make_unique<HeldMutex>(std::move(mutex));
    }

    ClientSetup resolved;
    // Must come after the lock: a run that resolved names earlier could miss clients that the
    // previous holder was still creating, and would then install them again.
    if (const int rc = reader.resolveDupClientNamesForVSADiscovery(xml, resolved)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to resolve the discovered clients' names Error [%d]", rc);
        return false;
    }
    // Kept apart because the request is overwritten below. The log and the final GUID update need
    // the text with the known machines still in it.
    const std::string resolvedXml = xml;

    std::vector<ClientsComposition> existing;
    std::vector<ClientsComposition> toProcess;
    CNMessageList* entries = resolved.getlistobject(ClientSetup::clients, false);
    // A missing list counts as zero entries, and the function then takes the branch without an
    // install and reports success.
    const std::size_t total = entries ? entries->size() : 0;
    for (std::size_t i = 0; i < total; ++i) {
        auto& entry = entries->item<ClientsComposition>(i);
        // Each entry lands in exactly one list. Five machines of which two are known give two
        // reduced entries and three to install.
        if (isExistingEntry(entry))
            existing.push_back(reducedEntry(entry));
        else
            toProcess.push_back(toProcessEntry(entry));
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Existing Clients [%d], Process Clients [%d] Total Clients [%d] ",
                      static_cast<int>(existing.size()), static_cast<int>(toProcess.size()), static_cast<int>(total));

    if (!toProcess.empty()) {
        // The resolved request with the machines to install becomes the
        // processor's request. It is read into the request object itself,
        // which keeps its origin and gives it to every record read.
        CNMessageList* clients = resolved.getlistobject(ClientSetup::clients, true);
        // The known machines have to leave the list here, or the driver would run an install for
        // them as well.
        clients->clear();
        for (const ClientsComposition& entry : toProcess)
            clients->push_back(entry);
        resolved.setint64(ClientSetup::operationType, NXInstallManager::INSTALL_CLIENT);
        std::string processXml;
        if (const int rc = resolved.serialize(processXml)) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to serialize XML Error [%d]", rc);
            return false;
        }
        if (const int rc = m_pRequest->unserialize(processXml)) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to unserialize XML Error [%d]", rc);
            return false;
        }
        // The cache's pointer into the request's authentication follows it.
        m_cache.SetClientAuthenticationInfo(nullptr, false);
        m_log.LogXMLString(function, resolvedXml, NX_LOG_INFO, NX_XML_REQUEST);
        // Set before validation. ProcessClientRequest later reads the operation from the cache and
        // applies it to each entry.
        m_cache.SetClientOperation(NXInstallManager::INSTALL_CLIENT);
        m_cache.SetInstallMode(true);
        // Validation runs again on the rewritten request. If it fails, the open transaction is
        // undone before returning.
        if (!InitializeAndValidateXML() || !IsClientConfigAllowed()) {
            CompleteTransaction(false, nullptr);
            return false;
        }
        // The return value is the result of the last entry that ran. If the first of three
        // machines fails and the last succeeds, work continues here, and the failed one is
        // filtered out below by its error code.
        if (!ProcessClientRequest(&NXInstallManagerClient::InstallClient, "InstallClient", nullptr))
            return false;
        // Each created client gets back the VM GUID of its machine.
        CNMessageList* processed = m_pRequest->getlistobject(ClientSetup::clients, false);
        // Holds only the driver's results at this point. The known machines are appended after the
        // matching, so they cannot be mistaken for a created client.
        CNMessageList* results = m_pResponse->getlistobject(ClientSetup::clients, true);
        for (std::size_t r = 0; processed && r < processed->size(); ++r) {
            auto& request = processed->item<ClientsComposition>(r);
            ClientEntity* wanted = XmlUtils::GetClientEntity(&request);
            if (!wanted)
                continue;
            for (std::size_t s = 0; s < results->size(); ++s) {
                auto& result = results->item<ClientsComposition>(s);
                const auto* error = static_cast<const KELError*>(result.getObjectAccessor(ClientsComposition::error));
                ClientEntity* got = XmlUtils::GetClientEntity(&result);
                // A result without an explicit error code 0 is passed over, so a failed client
                // gets no GUID.
                if (!error || !error->isSet(KELError::errorCode) || error->getint64(KELError::errorCode) != 0 || !got)
                    continue;
                // Either match is enough: a client whose name was changed during the install is
                // still found by its host name, and the reverse.
                const bool sameHost =
                    got->getstring(ClientEntity::hostName) == wanted->getstring(ClientEntity::hostName);
                const bool sameName =
                    got->getstring(ClientEntity::clientName) == wanted->getstring(ClientEntity::clientName);
                if (!sameHost && !sameName)
                    continue;
                if (App::ClientInfo* info = entryInfo(result))
                    info->setObjectAccessor(App::ClientInfo::clientProps, vmGuidProps(entryVMGuid(request)));
                // One result per requested machine: the first match takes the GUID and the search
                // ends.
                break;
            }
        }
    } else {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "No need to send request to KEL, as all of the requested clients are already identified");
        // The driver sets the response's top-level error in the other branch. It did not run here,
        // so success has to be written explicitly.
        SetGlobalError(0, "", 0);
    }

    CNMessageList* results = m_pResponse->getlistobject(ClientSetup::clients, true);
    for (const ClientsComposition& entry : existing)
        results->push_back(entry);
    // Passes the text saved before the split, so the update sees known and new machines alike. It
    // still runs under the instance's mutex.
    writer.UpdateClientGUIDForVirtualClient(resolvedXml);
    m_log.LogMessage(function, NX_LOG_INFO, "Install client(s) succeeded.");
    return true;
}
