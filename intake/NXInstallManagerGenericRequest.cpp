// Requests this server builds for a client (the generic skeleton), and the
// host's question whether a user may install a client.
#include <memory>

#include "application/NXInstallMgrJobs.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallPushJob.h"
#include "foundation/NXYLogin.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

// Fallback ports: they stay in force when the client has no record, or when its record gives no
// port above zero.
constexpr int kDefaultNxdPort = 8400;
constexpr int kDefaultEvmgrcPort = 8402;

} // namespace

// Fills the caller's request in place and also changes clientEntity: the id and name conversion
// and then the client's record write into it. The outcome depends on whether a record is found.
// With one, its names, GUID, ports and password go into the request; without one, the request
// describes a client with default ports and a new password. False can come after the request is
// partly filled, so a caller must use it only on true.
extern "C" NX_EXPORT bool CreateGenericClientSetupObject(CNMessageBase* clientEntity, CNMessageBase* request)
{
    static constexpr const char* kFunction = "CreateGenericClientSetupObject";
    using NxEntities::ClientEntity;
    using NXInstallManager::ClientSetup;
    NXKelLog log("");
    // The field numbers used below belong to these two message types, so both tags are checked
    // before any field is touched.
    if (!clientEntity || clientEntity->getTagID() != ClientEntity::classId || !request ||
        request->getTagID() != ClientSetup::classId) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Invalid input given for client name/id");
        return false;
    }
    log.LogMessage(kFunction, NX_LOG_INFO, "XML output after entity to name conversion...");
    log.LogXML(kFunction, clientEntity, NX_LOG_INFO, NX_XML_PLAIN);
    // One of the three is enough to go on. Only the presence of a field is tested, so one that is
    // set but empty passes.
    if (!clientEntity->isSet(ClientEntity::clientId) && !clientEntity->isSet(ClientEntity::clientName) &&
        !clientEntity->isSet(ClientEntity::hostName)) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Invalid input given for client name/id");
        return false;
    }

    NxInstallManagerDBReader reader(nullptr);
    // Run in both directions because the caller may have given only an id or only a name. This has
    // to come before the id is read below, or a client given by name could not be matched to its
    // record.
    reader.ConvertEntityIdToName(*clientEntity);
    reader.ConvertEntityNameToId(*clientEntity);
    log.LogMessage(kFunction, NX_LOG_INFO, "XML output after entity to name conversion...");
    log.LogXML(kFunction, clientEntity, NX_LOG_INFO, NX_XML_PLAIN);

    CNMessageBase::Initialize();
    request->setXmlWriteFlag(true);
    request->setint64(ClientSetup::remoteClient, 0);
    request->setint64(ClientSetup::localeId, 0);
    request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
        ->setint64(NxEntities::UserEntity::userId, 0);

    std::unique_ptr<NXClient> record;
    const std::int64_t clientId = clientEntity->getint64(ClientEntity::clientId);
    if (clientEntity->isSet(ClientEntity::clientId) && clientId > 0) {
        log.LogMessage(kFunction, NX_LOG_INFO, "Client id is configured with HN DB");
        record = std::make_unique<NXClient>(static_cast<unsigned long>(clientId));
        if (record->lookup(nullptr) != 0) {
            log.LogMessageV(kFunction, NX_LOG_INFO, "Could not find existing client %d in db.",
                            static_cast<int>(clientId));
            // Without the record, the rest treats an id that is not in the database like a client
            // that came without an id.
            record.reset();
        } else {
            log.LogMessageV(kFunction, NX_LOG_INFO, "Found existing client %d in db.", static_cast<int>(clientId));
        }
    }

    // The client's password travels only in its stored (encrypted) form: the
    // recorded one as it is, or a new random one.
    std::string password;
    std::string hubnodeHostName;
    int nxdPort = kDefaultNxdPort;
    int evmgrcPort = kDefaultEvmgrcPort;
    if (record) {
        std::string hostName, name, guid;
        int port = 0;
        // What the record knows replaces what the caller put into the entity; a value that cannot
        // be read leaves the caller's own in place.
        if (record->getNetworkHostname(hostName, nullptr) == 0)
            clientEntity->setstring(ClientEntity::hostName, hostName);
        if (record->getName(name, nullptr) == 0)
            clientEntity->setstring(ClientEntity::clientName, name);
        std::string recordedHubnode;
        if (record->getHubnodeHostName(recordedHubnode, nullptr) == 0)
            hubnodeHostName = recordedHubnode;
        // The result is not tested here: a password that is still empty afterwards is replaced by
        // a generated one below.
        record->getPassword(password, nullptr);
        if (record->getNXDPort(port, nullptr) == 0 && port > 0)
            nxdPort = port;
        if (record->getevmgrcPort(port, nullptr) == 0 && port > 0)
            evmgrcPort = port;
        if (record->getGUIDStr(guid, nullptr) == 0)
            clientEntity->setstring(ClientEntity::GUID, guid);
    }
    // Only the host name can come from the client's record. The hubnode's client name, set below,
    // is this server's own in either case.
    if (!record || hubnodeHostName.empty())
        hubnodeHostName = NXPI_HubnodeHost::getHubnodeHostHostName();
    // Generation runs only for an empty password, so a recorded one is kept unchanged.
    if (password.empty() && !GenerateClientPassword(password)) {
        log.LogMessage(kFunction, NX_LOG_INFO, "Failed to encrypt client password");
        return false;
    }

    auto* hubnodeInfo = request->getObjectAccessor<NXInstallManager::HubnodeInfo>(ClientSetup::hubnodeInfo, true);
    auto* hubnodeClient =
        hubnodeInfo->getObjectAccessor<ClientEntity>(NXInstallManager::HubnodeInfo::hubnodeClient, true);
    hubnodeClient->setstring(ClientEntity::hostName, hubnodeHostName);
    hubnodeClient->setstring(ClientEntity::clientName, NXPI_HubnodeHost::getHubnodeHostClientName());

    CNMessageList* clients = request->getlistobject(ClientSetup::clients, true);
    // An entry is appended, not replaced: a request that already lists clients keeps them, and
    // this client comes after them.
    auto& entry = static_cast<NXInstallManager::ClientsComposition&>(clients->append());
    auto* info = entry.getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, true);
    auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
    // Attached only now, when the record's host name, name and GUID are already in the entity.
    client->setObjectAccessor(App::Client::clientEntity, *clientEntity);
    client->setstring(App::Client::password, password);
    client->setint64(App::Client::nxdPort, nxdPort);
    client->setint64(App::Client::evmgrcPort, evmgrcPort);
    // Wipes the local copy once the request has its own. A plain memset just before the string
    // dies could be optimised away.
    explicit_bzero(password.data(), password.size());

    log.LogMessage(kFunction, NX_LOG_DEBUG, "Created generic XML object");
    log.LogXML(kFunction, request, NX_LOG_INFO, NX_XML_PLAIN);
    return true;
}

// Gives two answers: the return value tells whether the question could be worked out, and allowed
// holds the verdict, so 0 with allowed false is an ordinary refusal. The checks run from the
// broadest to the narrowest: authentication switched off, a push install job, then the user's own
// login and capability.
extern "C" NX_EXPORT int CanUserInstallClient(const char* clientName, const char* hostName, std::int64_t jobId,
                                              const char* authentication, bool& allowed, DBtran* tran)
{
    static constexpr const char* kFunction = "CanUserInstallClient";
    NXKelLog log("");
    // Set first, so that every early return below refuses unless it has explicitly allowed the
    // install.
    allowed = false;
    const char* name = clientName ? clientName : "";
    NX_YSDKLogin login(tran, 0);
    bool enabled = true;
    if (int rc = login.IsAuthenticationEnabledOnHN(enabled)) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to check whether HN authentication is enabled: [%d]", rc);
        return rc;
    }
    if (!enabled) {
        allowed = true;
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "HN authentication is disabled, allow client [%s] install", name);
        return 0;
    }

    int result = 0;
    unsigned long clientId = 0;
    if (*name) {
        NXClient client(name, false, 0);
        result = client.lookup(tran);
        if (result != 0)
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Client lookup failed for [%s]: %s", name,
                            client.getErrorString(result));
        else if ((result = client.getClientId(clientId, tran)) != 0)
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to get client ID for [%s]: %s", name,
                            client.getErrorString(result));
        // A failed lookup does not end the check, since a client about to be installed may not be
        // in the database yet. It goes on with id 0, and the error is kept in result.
        if (result != 0)
            clientId = 0;
    }

    // Asked before any credentials are looked at, so a push install job needs no authentication
    // string. A match returns 0 even when the client lookup failed.
    allowed = IsPushInstallJob(jobId, clientId, clientName, hostName, false, tran);
    if (allowed) {
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "This is a push install job [%lld]", static_cast<long long>(jobId));
        return 0;
    }
    if (!authentication || !*authentication) {
        log.LogMessageV(kFunction, NX_LOG_ERROR,
                        "The input user authentication string is missing. Not allow client [%s] install", name);
        // The one refusal that passes on the lookup's error: an unknown client without credentials
        // returns that error, a known one returns 0.
        return result;
    }

    NXInstallManager::ClientAuthentication block;
    if (int rc = block.unserialize(authentication)) {
        // The string may hold a password: only the failure is logged.
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to parse the user authentication string: error [%d]", rc);
        return rc;
    }
    const auto* account =
        block.getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, false);
    if (!account || !account->isSet(Common::UserPassword::userName)) {
        log.LogMessageV(kFunction, NX_LOG_ERROR,
                        "HN authentication is enabled, but user authentication info is missing. Not allow client "
                        "[%s] install",
                        name);
        return 0;
    }
    const std::string accountName = account->getstring(Common::UserPassword::userName);
    int userId = 0;
    std::string userName, errorText;
    // A login that reports success but yields no user id above zero counts as failed too.
    if (!login.WrapLoginToHN(&block, userId, userName, errorText) || userId <= 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "User [%s] authentication failed. Not allow client [%s] install",
                        accountName.c_str(), name);
        return 0;
    }
    // The capability is checked for the logged-in user on the client found above, or on id 0 when
    // the lookup found none or no name was given.
    allowed = login.CanUserManageInstall(clientId, userId, NX_LOCAL_ORBIS_ID, false, true, false, nullptr, 0, nullptr);
    log.LogMessageV(kFunction, NX_LOG_DEBUG, "User [%s] %s the Install capability on client [%s]",
                    (userName.empty() ? accountName : userName).c_str(), allowed ? "has" : "does not have", name);
    // An earlier lookup error is dropped here, because the capability check has given a verdict.
    return 0;
}
