// Pre-imaged clients registered with this Hubnode: docked (their prepared
// configuration fetched and rewritten) or configured from the host's request.
#include "lifecycle/NXPreImagedClient.h"

#include <sys/stat.h>

#include <stdlib.h>
#include <strings.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "application/NXInstallMgrJobs.h"
#include "foundation/NXClientSetupBuild.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallRequestUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NXRequestSemaphore.h"
#include "foundation/NXYLogin.h"
#include "include/NXInstallManagerApi.h"
#include "include/NXInstallManagerInternal.h"
#include "lifecycle/NXRemoteClientRequest.h"
#include "platform/appmodel/NXAppModelResult.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/net/NXNetFrame.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NxEntities::ClientEntity;
using NxEntities::UserEntity;

constexpr const char* kHubnodePlaceholder = "@@HUBNODE@@";

// The client's installation instance as a pre-image request names it: an
// instance name ("Instance" and digits), else the first instance.
std::string instanceOf(const ClientSetup& request)
{
    const std::string& named = request.getstring(ClientSetup::instanceName);
    const bool plain = named.size() > 8 && named.compare(0, 8, "Instance") == 0 &&
                       named.find_first_not_of("0123456789", 8) == std::string::npos;
    return plain ? named : std::string(NX_DEFAULT_CLIENT_INSTANCE);
}

// A host name that names this machine itself.
bool isLoopbackName(const std::string& host)
{
    return ::strcasecmp(host.c_str(), "localhost") == 0 || host == "127.0.0.1" || host == "::1";
}

bool sameText(const std::string& a, const std::string& b)
{
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string shortName(const std::string& host)
{
    return host.substr(0, host.find('.'));
}

ClientsComposition* firstEntry(ClientSetup& request)
{
    CNMessageList* entries = request.getlistobject(ClientSetup::clients, false);
    return entries && !entries->empty() ? &entries->item<ClientsComposition>(0) : nullptr;
}

App::Client* entryClient(ClientsComposition& entry, bool create)
{
    auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, create);
    return info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, create) : nullptr;
}

ClientEntity* entryEntity(ClientsComposition& entry, bool create)
{
    App::Client* client = entryClient(entry, create);
    return client ? client->getObjectAccessor<ClientEntity>(App::Client::clientEntity, create) : nullptr;
}

// The host name of the request's first entry; empty when it has none.
std::string firstHostName(ClientSetup& request)
{
    ClientsComposition* entry = firstEntry(request);
    ClientEntity* entity = entry ? entryEntity(*entry, false) : nullptr;
    return entity ? entity->getstring(ClientEntity::hostName) : std::string();
}

long requestCode(CNMessageBase* response)
{
    return response && response->getTagID() == ClientSetup::classId
               ? GetKELErrorCodeFromXML(static_cast<ClientSetup*>(response))
               : -1;
}

// Gives the entry a new random client password (stored form).
bool giveFreshPassword(ClientsComposition& entry, NXKelLog& log, const char* function)
{
    std::string password;
    if (!GenerateClientPassword(password) || password.empty()) {
        log.LogMessage(function, NX_LOG_ERROR, "Failed to generate a password for the client");
        return false;
    }
    entryClient(entry, true)->setstring(App::Client::password, password);
    return true;
}

// Whether the client that the request's first entry registers, by its client
// name and host name, may be registered from a pre-image.
bool entryMayBeRegistered(ClientSetup& request, NXKelLog& log, const char* function)
{
    ClientsComposition* entry = firstEntry(request);
    ClientEntity* entity = entry ? entryEntity(*entry, false) : nullptr;
    if (!entity)
        return true;
    ClientEntity identity;
    for (CNFieldKey key : {ClientEntity::clientName, ClientEntity::hostName})
        if (!entity->getstring(key).empty())
            identity.setstring(key, entity->getstring(key));
    if (IsClientPreImagedOrFreshClient(identity))
        return true;
    log.LogMessage(function, NX_LOG_INFO,
                   "The given client is already installed as a real client. Conversion not allowed");
    return false;
}

// The request that registers the docked client here, made from what the
// machine sent: only its first entry (its own), without the client id and
// GUID it states (this Hubnode decides which client it is), and the Hubnode
// entity it names; nothing of its authentication, job, saved-request or
// flag fields, which would decide how the request is checked. The request is
// this process's own; the user is set by the caller.
std::unique_ptr<ClientSetup> registrationRequest(const ClientSetup& sent)
{
    auto request = std::make_unique<ClientSetup>();
    request->setXmlWriteFlag(true);
    request->setint64(ClientSetup::operationType, NXInstallManager::INSTALL_CLIENT);
    request->setstring(ClientSetup::instanceName, instanceOf(sent));
    if (sent.isSet(ClientSetup::localeId))
        request->setint64(ClientSetup::localeId, sent.getint64(ClientSetup::localeId));
    if (const auto* hubnode = sent.getObjectAccessor(ClientSetup::hubnodeInfo))
        if (const auto* entity = hubnode->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient))
            request->getObjectAccessor(ClientSetup::hubnodeInfo, true)
                ->setObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient, *entity);
    for (CNFieldKey key : {ClientSetup::installOptions, ClientSetup::clientGroupList})
        if (const CNMessageBase* block = sent.getObjectAccessor(key))
            request->setObjectAccessor(key, *block);
    const CNMessageList* entries = sent.getlistobject(ClientSetup::clients);
    if (!entries || entries->empty())
        return request;
    CNMessageList* list = request->getlistobject(ClientSetup::clients, true);
    list->push_back((*entries)[0]);
    auto& entry = list->item<ClientsComposition>(0);
    if (ClientEntity* entity = entryEntity(entry, false)) {
        ClientEntity identity;
        for (CNFieldKey key : {ClientEntity::clientName, ClientEntity::hostName, ClientEntity::displayName})
            if (entity->isSet(key))
                identity.setstring(key, entity->getstring(key));
        entryClient(entry, false)->setObjectAccessor(App::Client::clientEntity, identity);
    }
    return request;
}

// The connection to the machine at the client's host name and `port`.
NXInstallConnectionInfo connectionTo(const ClientEntity& client, int port)
{
    NXInstallConnectionInfo connection;
    connection.SetconnectToClientDefaults();
    if (port > 0)
        connection.nxdPort = static_cast<unsigned long>(port);
    connection.hostName = client.getstring(ClientEntity::hostName);
    connection.clientName = connection.hostName;
    return connection;
}

// A directory of its own for one received pre-image file, removed with
// what it holds when the object goes.
class DockDirectory {
public:
    // The parent, made when missing, is the service's own (mode 0700): the
    // documents it receives hold the machines' configurations.
    explicit DockDirectory(const std::string& parent)
    {
        std::error_code ignored;
        const std::filesystem::path made(parent);
        if (made.has_parent_path())
            std::filesystem::create_directories(made.parent_path(), ignored);
        ::mkdir(parent.c_str(), 0700);
        std::string pattern = parent + "/dock-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~DockDirectory()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    DockDirectory(const DockDirectory&) = delete;
    DockDirectory& operator=(const DockDirectory&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Registers the client of `request` through the pipeline and marks it
// pre-configured, in one transaction: both are kept, or neither.
// `registered` gets the client entity the pipeline answered.
// The request is pre-processed first, while this thread holds nothing: the
// site's "preProcess" workflow and the logins it may wait for keep neither
// the request semaphore nor a database connection from anyone meanwhile.
// Then the request semaphore is taken before the transaction opens (the
// pipeline then does not wait on it again), so that no write lock is held
// while this waits for a request that holds the semaphore; inside, the
// pipeline goes on from its pre-processed request and does not run it again.
bool registerMarked(ClientSetup& request, ClientEntity& registered, NXKelLog& log, const char* function)
{
    // One request: its login is checked once, whichever half asks first.
    NXLoginRequestScope logins;
    CNMessageBase* response = nullptr;
    int prepared = 0;
    if (!NXPrepareClientSetupRequest(&request, &response, prepared)) {
        std::unique_ptr<CNMessageBase> answer(response);
        // Refused, or sent back for another Hubnode: nothing is registered
        // here.
        log.LogMessageV(function, NX_LOG_ERROR, "The request was not taken [%ld]", requestCode(answer.get()));
        log.LogMessage(function, NX_LOG_ERROR, "Configuration of client failed.");
        return false;
    }
    // The host's own call, made for the user it names: the registration
    // waits in the first line, for the semaphore and for the writers' turn,
    // whatever the machine's configuration says of its origin.
    NXDBWriterLineScope writes(true);
    NXRequestSemaphoreHold turn(log, NXRequestLine::First);
    DBtran tran;
    tran.setHint(DB_HINT_WRITE);
    if (const int rc = tran.startTran(); rc != 0) {
        log.LogMessageV(function, NX_LOG_ERROR, "Error starting transaction [%d]", rc);
        return false;
    }
    NXRunPreparedClientSetupRequest(&request, &response);
    std::unique_ptr<CNMessageBase> owned(response);
    if (requestCode(owned.get()) != 0) {
        tran.rollbackTran();
        log.LogMessage(function, NX_LOG_ERROR, "Configuration of client failed.");
        return false;
    }
    if (ClientsComposition* answered = firstEntry(static_cast<ClientSetup&>(*owned)))
        if (ClientEntity* entity = entryEntity(*answered, false))
            registered = *entity;
    NxFaultInjection::pausePoint(NX_PAUSE_DOCK_REGISTERED);
    if (!SetPreImagedState(registered, true)) {
        tran.rollbackTran();
        log.LogMessage(function, NX_LOG_ERROR, "Failed to turn on preimaged flag");
        return false;
    }
    if (const int rc = tran.commitTran(); rc != 0) {
        log.LogMessageV(function, NX_LOG_ERROR, "Commit failed [%d]", rc);
        return false;
    }
    return true;
}

} // namespace

bool IsClientPreImagedOrFreshClient(ClientEntity& client)
{
    NXKelLog log;
    constexpr const char* kFunction = "IsClientPreImagedOrFreshClient";
    if (!client.isSet(ClientEntity::clientId) && client.getstring(ClientEntity::clientName).empty() &&
        client.getstring(ClientEntity::hostName).empty()) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Invalid input given for client name/id");
        return true;
    }
    NxInstallManagerDBReader reader(nullptr);
    for (int rc : {reader.ConvertEntityIdToName(client), reader.ConvertEntityNameToId(client)})
        if (rc != 0 && rc != NXDB_NO_ROW) {
            // The state cannot be told: the client is not converted.
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to resolve the client's identity. Error %d", rc);
            return false;
        }
    if (client.getint64(ClientEntity::clientId) <= 0) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Client is not configured with HN");
        return true;
    }
    const auto clientId = static_cast<unsigned long>(client.getint64(ClientEntity::clientId));
    NXClient record(clientId);
    if (const int rc = record.lookup(nullptr)) {
        if (rc == NXDB_NO_ROW) {
            log.LogMessage(kFunction, NX_LOG_INFO, "Could not find existing client in db.");
            return true;
        }
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to determine if the client id %lu is preimaged. Error %d",
                        clientId, rc);
        return false;
    }
    if (client.getstring(ClientEntity::hostName).empty()) {
        std::string host;
        if (record.getNetworkHostname(host, nullptr) == 0)
            client.setstring(ClientEntity::hostName, host);
    }
    bool preConfigured = false;
    if (const int rc = record.isPreConfigured(preConfigured, nullptr)) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to determine if the client id %lu is preimaged. Error %d",
                        clientId, rc);
        return false;
    }
    log.LogMessageV(kFunction, NX_LOG_INFO, "Preimaged state is %d ", preConfigured ? 1 : 0);
    return preConfigured;
}

bool SetPreImagedState(ClientEntity& client, bool mark)
{
    NXKelLog log;
    constexpr const char* kFunction = "SetPreImagedState";
    if (client.getint64(ClientEntity::clientId) <= 0) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Client id is missing in the XML.");
        return false;
    }
    const auto clientId = static_cast<unsigned long>(client.getint64(ClientEntity::clientId));
    log.LogMessageV(kFunction, NX_LOG_INFO, "Marking the client preimaged state as %d", mark ? 1 : 0);
    NXClient record(clientId);
    if (record.lookup(nullptr) != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to look up Client id %lu", clientId);
        return false;
    }
    if (mark)
        record.setPreConfigured();
    else
        record.clearPreConfigured();
    if (record.update(nullptr) != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to set client [%lu] as a preimaged client", clientId);
        return false;
    }
    log.LogMessageV(kFunction, NX_LOG_INFO, "Successfully Marked client id [%lu] imaged state ", clientId);
    return true;
}

bool OverrideXMLInfo(ClientEntity& client, ClientSetup& request, bool overrideClient, bool keepRequestedHubnode)
{
    NXKelLog log;
    constexpr const char* kFunction = "OverrideXMLInfo";
    const std::string hubnodeHost = NXPI_PlatformBase::getHubnodeHostHostName();
    std::string requested;
    const bool hasRequested = XmlUtils::GetHNHostName(&request, requested) == 0 && requested != "(null)";
    auto* hubnode = request.getObjectAccessor(ClientSetup::hubnodeInfo, true)
                        ->getObjectAccessor<ClientEntity>(NXInstallManager::HubnodeInfo::hubnodeClient, true);
    hubnode->setstring(ClientEntity::clientName, NXPI_PlatformBase::getHubnodeHostClientName());

    const std::string& newName = client.getstring(ClientEntity::newName);
    std::string configured;
    if (overrideClient && !newName.empty()) {
        hubnode->setstring(ClientEntity::hostName, newName);
    } else if (!hasRequested) {
        hubnode->setstring(ClientEntity::hostName, hubnodeHost);
    } else if (keepRequestedHubnode) {
        // The requested host name stays.
    } else if (requested == kHubnodePlaceholder) {
        hubnode->setstring(ClientEntity::hostName, hubnodeHost);
    } else if (NXPlatformInfo::getString("Hubnode", "sHNHostNameForRegClient", configured)) {
        if (!configured.empty())
            hubnode->setstring(ClientEntity::hostName, configured);
    } else if (!sameText(shortName(requested), shortName(hubnodeHost))) {
        log.LogMessageV(
            kFunction, NX_LOG_ERROR, "Client has already been registered to HN [%s(%s)], cannot dock to HN [%s(%s)]",
            requested.c_str(), shortName(requested).c_str(), hubnodeHost.c_str(), shortName(hubnodeHost).c_str());
        return false;
    }

    NXClient own(2);
    std::string guid;
    if (own.lookup(nullptr) == 0 && own.getGUIDStr(guid, nullptr) == 0 && !guid.empty())
        hubnode->setstring(ClientEntity::GUID, guid);

    ClientsComposition* target = firstEntry(request);
    ClientsComposition fresh;
    bool freshUsed = false;
    ClientsComposition& entry = target ? *target : fresh;
    if (overrideClient && !client.getstring(ClientEntity::hostName).empty()) {
        entryEntity(entry, true)->setstring(ClientEntity::hostName, client.getstring(ClientEntity::hostName));
        freshUsed = true;
    }
    if (overrideClient && !client.getstring(ClientEntity::clientName).empty()) {
        entryEntity(entry, true)->setstring(ClientEntity::clientName, client.getstring(ClientEntity::clientName));
        // A fresh random password: never one derived from the client's name.
        if (!giveFreshPassword(entry, log, kFunction))
            return false;
        freshUsed = true;
    }
    if (!target && freshUsed)
        request.getlistobject(ClientSetup::clients, true)->push_back(fresh);
    if (ClientsComposition* first = firstEntry(request))
        first->setint64(ClientsComposition::overrideClientInfo, 1);
    return true;
}

int GetXMLFromRemoteClient90(ClientEntity& client, int port, ClientSetup*& request)
{
    NXKelLog log;
    constexpr const char* kFunction = "GetXMLFromRemoteClient90";
    unsigned long allowOlder = 0;
    NXPlatformInfo::getNumber("Session", "nAllowOlderClients", &allowOlder);
    if (allowOlder == 0) {
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "Not using the older protocol to receive [%s]", NX_PREIMAGE_FILE_NAME);
        return -1;
    }
    delete request;
    request = new ClientSetup();
    // What the machine sends is a remote peer's.
    request->setOrigin(CNMessageOrigin::RemotePeer);

    // Each dock receives its file in a directory of its own, so that docks
    // at the same time never read each other's file; the file goes once read.
    const DockDirectory directory(NXPlatformInfo::GetPlatformSettings().preImageDirectory);
    if (directory.path().empty()) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to create a directory to receive the pre-image file in");
        return -1;
    }
    NXInstallConnectionInfo connection = connectionTo(client, port);
    NXInstallNetwork network(&connection, 0);
    network.SetCalledByInstaller(true);
    network.SetBypassFirewall(false);
    log.LogMessage(kFunction, NX_LOG_INFO,
                   "Receiving PreImageModeFile.xml from remote client (Trying the older protocol).");
    std::string fileName = NX_PREIMAGE_FILE_NAME;
    if (network.ReceiveFile(directory.path(), fileName) != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to receive file %s (%s)", NX_PREIMAGE_FILE_NAME,
                        network.GetLastNXSessionErrorString().c_str());
        return -1;
    }
    std::string path = directory.path() + "/" + fileName;
    log.LogMessageV(kFunction, NX_LOG_INFO, "Successfully received pre-image file %s from remote client", path.c_str());
    log.LogMessageV(kFunction, NX_LOG_INFO, "Parsing %s", path.c_str());
    std::string error;
    if (PopulateClientSetupFromXmlFile(request, path, error) != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR,
                        "Failed to parse %s. Please verify the file format is correct. Error %s", path.c_str(),
                        error.c_str());
        return -1;
    }
    return 0;
}

int GetXMLFromRemoteClientAndConfigClient(ClientEntity& client, UserEntity user, bool overrideClient, int port,
                                          ClientSetup*& request)
{
    NXKelLog log;
    constexpr const char* kFunction = "GetXMLFromRemoteClientAndConfigClient";
    log.LogMessage(kFunction, NX_LOG_INFO, "Started configuration of client");
    const std::string host = client.getstring(ClientEntity::hostName);
    if (host.empty()) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Invalid host name given.");
        return -1;
    }
    log.LogMessage(kFunction, NX_LOG_INFO, "We need to get the XML file from remote host");
    NXInstallConnectionInfo connection = connectionTo(client, port);
    NXInstallNetwork network(&connection, 0);
    network.SetCalledByInstaller(true);
    network.SetBypassFirewall(false);

    ClientSetup fetch;
    fetch.setXmlWriteFlag(true);
    auto& asked = static_cast<ClientsComposition&>(fetch.getlistobject(ClientSetup::clients, true)->append());
    App::Client* askedClient = entryClient(asked, true);
    askedClient->setObjectAccessor(App::Client::clientEntity, client);
    askedClient->setint64(App::Client::nxdPort, port);
    fetch.setint64(ClientSetup::operationType, NXInstallManager::GET_PREIMAGE_CONFIG);
    fetch.setint64(ClientSetup::remoteClient, 1);
    XmlUtils::UpdateRequestFlags(&fetch, NXInstallManager::REQUEST_FLAG_PREIMAGE_FETCH);
    CNMessageBase* reply = nullptr;
    const int sent = network.SendAndReceiveXMLObject(fetch, reply, NXNET_MSG_TYPE_CLIENT_SETUP);
    delete request;
    request = static_cast<ClientSetup*>(reply);

    bool usable = sent == 0 && request != nullptr;
    if (usable) {
        const CNMessageBase* error = std::as_const(*request).getObjectAccessor(ClientSetup::error);
        usable = !error || !error->isSet(NXInstallManager::KELError::errorCode) ||
                 error->getint64(NXInstallManager::KELError::errorCode) == 0;
    }
    if (usable) {
        ClientsComposition* entry = firstEntry(*request);
        App::Client* record = entry ? entryClient(*entry, false) : nullptr;
        ClientEntity* entity = entry ? entryEntity(*entry, false) : nullptr;
        usable = entity && !entity->getstring(ClientEntity::clientName).empty() &&
                 record->getint64(App::Client::nxdPort) >= 1;
    }
    if (!usable && GetXMLFromRemoteClient90(client, port, request) != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to get preimageMode XML file from client [%s].", host.c_str());
        return -1;
    }
    const std::string reported = firstHostName(*request);
    if (isLoopbackName(reported)) {
        log.LogMessageV(kFunction, NX_LOG_INFO, "Client registration is not allowed for hostName [%s]",
                        reported.c_str());
        return -1;
    }

    // The registration is this process's request for the requesting user,
    // for the docked client only.
    std::unique_ptr<ClientSetup> registration = registrationRequest(*request);
    delete request;
    request = registration.release();
    XmlUtils::UpdateRequestFlags(request, NXInstallManager::REQUEST_FLAG_BUILTIN_CERT);
    request->setint64(ClientSetup::remoteClient, 1);
    request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
    if (!OverrideXMLInfo(client, *request, overrideClient, false)) {
        log.LogMessageV(kFunction, NX_LOG_INFO, "Cannot dock the client [%s] with mismatched HN host names",
                        host.c_str());
        return -1;
    }
    ClientsComposition* entry = firstEntry(*request);
    if (!entry) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to get preimageMode XML file from client [%s].", host.c_str());
        return -1;
    }
    // The client's password is a fresh one of this Hubnode, whatever the
    // machine sent.
    if (!giveFreshPassword(*entry, log, kFunction))
        return -1;
    const std::string registered = firstHostName(*request);
    if (isLoopbackName(registered)) {
        log.LogMessageV(kFunction, NX_LOG_INFO, "Client registration is not allowed for hostName [%s]",
                        registered.c_str());
        return -1;
    }
    if (!entryMayBeRegistered(*request, log, kFunction))
        return -1;

    request->setObjectAccessor(ClientSetup::user, user);
    log.LogMessage(kFunction, NX_LOG_INFO, "Configuring the client on HN....");
    // The registration and the pre-configured mark are one commit: a dock
    // cut off between them would leave a client that every later dock takes
    // for a real one and refuses, one that never received its password.
    ClientEntity answered = client;
    if (!registerMarked(*request, answered, log, kFunction))
        return -1;
    client.setint64(ClientEntity::clientId, answered.getint64(ClientEntity::clientId));
    client.setstring(ClientEntity::GUID, answered.getstring(ClientEntity::GUID));
    log.LogMessageV(kFunction, NX_LOG_INFO, "clientID = [%lld]",
                    static_cast<long long>(answered.getint64(ClientEntity::clientId)));
    // The pipeline may have rebuilt the request's entries: the first one is
    // looked up again.
    ClientsComposition* toSend = firstEntry(*request);
    if (toSend && !client.getstring(ClientEntity::GUID).empty())
        entryEntity(*toSend, true)->setstring(ClientEntity::GUID, client.getstring(ClientEntity::GUID));
    log.LogMessage(kFunction, NX_LOG_INFO, "succeeded with configuration of client");
    return 0;
}

bool DockClient(ClientEntity& client, int port, UserEntity user, bool overrideClient)
{
    NXKelLog log;
    constexpr const char* kFunction = "DockClient";
    log.LogMessage(kFunction, NX_LOG_INFO, "Received a request to dock client");
    log.LogXML(kFunction, &client, NX_LOG_INFO, NX_XML_PLAIN);

    ClientSetup* fetched = nullptr;
    const int configured = GetXMLFromRemoteClientAndConfigClient(client, user, overrideClient, port, fetched);
    std::unique_ptr<ClientSetup> request(fetched);
    const std::string host = client.getstring(ClientEntity::hostName);
    const auto userId = static_cast<int>(user.getint64(UserEntity::userId));
    if (userId > 0 && !host.empty())
        AuditRegisterInstallClient(configured == 0, host.c_str(), nullptr, nullptr, userId, true, nullptr);
    else
        log.LogMessage(kFunction, NX_LOG_INFO, "User ID is 0 or host name is not set. Skip GUI audit...");
    if (configured != 0 || !request) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to configure client on HN");
        return false;
    }
    if (!SetPreImagedState(client, true)) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to turn on preimaged flag");
        return false;
    }

    request->setint64(ClientSetup::operationType, NXInstallManager::DOCK_CLIENT);
    CNMessageBase* response = nullptr;
    SendNXInstallRequestToClient(request.get(), &response, false);
    std::unique_ptr<CNMessageBase> answer(response);
    if (requestCode(answer.get()) != 0) {
        log.LogMessage(kFunction, NX_LOG_INFO, "Set bypass firewall and try sending message again.");
        answer.reset();
        response = nullptr;
        SendNXInstallRequestToClient(request.get(), &response, true);
        answer.reset(response);
    }
    if (requestCode(answer.get()) != 0) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to dock remote client.");
        return false;
    }
    if (!SetPreImagedState(client, false)) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to turn off preimaged flag");
        return false;
    }
    log.LogMessageV(kFunction, NX_LOG_INFO, "Successfully docked client %s", host.c_str());
    return true;
}

extern "C" NX_EXPORT int ConfigurePreImagedClient(ClientEntity& client, int port, bool skipParsing,
                                                  bool contactDirectly, std::string& path, UserEntity& user)
{
    NXKelLog log;
    constexpr const char* kFunction = "ConfigurePreImagedClient";
    log.LogMessageV(kFunction, NX_LOG_INFO, "Started configuration of client, port %d", port);
    if (contactDirectly) {
        log.LogMessage(kFunction, NX_LOG_INFO,
                       "Recieved a request to contact the client directly and get its configuration");
        return DockClient(client, port, user, true) ? 0 : -1;
    }
    if (!IsClientPreImagedOrFreshClient(client)) {
        log.LogMessage(kFunction, NX_LOG_INFO,
                       "The given client is already installed as a real client. Conversion not allowed");
        return -1;
    }
    ClientSetup parsed;
    parsed.setXmlWriteFlag(true);
    if (!skipParsing) {
        log.LogMessageV(kFunction, NX_LOG_INFO, "Parsing %s", path.c_str());
        std::string error;
        if (PopulateClientSetupFromXmlFile(&parsed, path, error) != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Failed to parse %s. Please verify the file format is correct. Error %s", path.c_str(),
                            error.c_str());
            return -1;
        }
    }
    // Only the file's first entry, the client being registered, is taken.
    ClientSetup request = parsed;
    if (CNMessageList* entries = request.getlistobject(ClientSetup::clients, false))
        while (entries->size() > 1)
            entries->erase(entries->begin() + 1);
    request.setint64(ClientSetup::requestType, NXInstallManager::RequestType_PRE_DECLARE_CLIENT);
    request.setstring(ClientSetup::instanceName, instanceOf(request));
    request.setObjectAccessor(ClientSetup::user, user);
    if (!OverrideXMLInfo(client, request, true, true))
        return -1;
    const std::string host = firstHostName(request);
    if (isLoopbackName(host)) {
        log.LogMessageV(kFunction, NX_LOG_INFO, "Client registration is not allowed for hostName [%s]", host.c_str());
        return -1;
    }
    if (!entryMayBeRegistered(request, log, kFunction))
        return -1;

    log.LogMessage(kFunction, NX_LOG_INFO, "Configuring the client on HN....");
    // The registration and the pre-configured mark are one commit, as for a
    // dock: a registration cut off before its mark would be a real client
    // that every later registration or dock of the machine refuses.
    ClientEntity registered;
    const bool success = registerMarked(request, registered, log, kFunction);
    const auto userId = static_cast<int>(user.getint64(UserEntity::userId));
    if (userId <= 0)
        log.LogMessage(kFunction, NX_LOG_INFO, "User ID is 0. Skip GUI audit...");
    else
        AuditRegisterInstallClient(success, host.c_str(), nullptr, nullptr, userId, true, nullptr);
    if (!success)
        return -1;
    log.LogMessage(kFunction, NX_LOG_INFO, "Configuration of client succeeded.");
    return 0;
}
