// The Hubnode's own connections to clients: a response pushed to the client
// it belongs to, at the address recorded for that client.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/appmodel/NXClient.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/net/NXNetLog.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;

constexpr unsigned long kDefaultConnectSeconds = 30;
constexpr unsigned long kDefaultAnswerSeconds = 60;
// A time-out setting larger than this is taken as this.
constexpr unsigned long kMaxTimeoutSeconds = 3600;

std::chrono::milliseconds secondsSetting(const char* key, unsigned long preset)
{
    unsigned long seconds = preset;
    NXPlatformInfo::getNumber("Session", key, &seconds);
    if (seconds == 0)
        seconds = preset;
    return std::chrono::seconds(std::min(seconds, kMaxTimeoutSeconds));
}

// The client entity of the response's first entry, or null.
const NxEntities::ClientEntity* firstClientEntity(const CNMessageBase& response)
{
    const CNMessageList* clients = response.getlistobject(ClientSetup::clients);
    if (!clients || clients->empty())
        return nullptr;
    const CNMessageBase* info = (*clients)[0].getObjectAccessor(ClientsComposition::clientInfo);
    const CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
    const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
    return entity ? static_cast<const NxEntities::ClientEntity*>(entity) : nullptr;
}

// The recorded address of the known client the response names. False when
// the response names no client, or names one that is not (or no longer)
// recorded or has no host name.
bool recordedAddress(const CNMessageBase& response, std::string& who, std::string& host, int& port)
{
    const NxEntities::ClientEntity* entity = firstClientEntity(response);
    if (!entity)
        return false;
    const std::int64_t id = entity->getint64(NxEntities::ClientEntity::clientId);
    const std::string& name = entity->getstring(NxEntities::ClientEntity::clientName);
    NXClient client = id > 0 ? NXClient(static_cast<unsigned long>(id)) : NXClient(name, false, 0);
    if (id <= 0 && name.empty())
        return false;
    who = id > 0 ? "id " + std::to_string(id) : "name " + name;
    bool deleted = false;
    if (client.lookup(nullptr) != 0 || client.isDeleted(deleted, nullptr) != 0 || deleted)
        return false;
    if (client.getNetworkHostname(host, nullptr) != 0)
        return false;
    port = 0;
    client.getNXDPort(port, nullptr);
    if (port <= 0 || port > 65535) {
        NXInstallConnectionInfo defaults;
        defaults.SetconnectToClientDefaults();
        port = static_cast<int>(defaults.nxdPort);
    }
    return true;
}

} // namespace

NXInstallNetwork::NXInstallNetwork(const NXInstallConnectionInfo& info, unsigned long)
    : m_session(nullptr), m_connectionInfo(info)
{
}

int NXInstallNetwork::SendInstallResponseToClient(CNMessageBase* response)
{
    if (!response || response->getTagID() != ClientSetup::classId)
        return 0;
    std::string who, host;
    int port = 0;
    if (!recordedAddress(*response, who, host, port)) {
        NxNetLog(1, "Response not pushed: it names no known client with a recorded address");
        return 0;
    }

    NXNetLimits limits;
    // The connection (and the sending of the response) within the connect
    // time-out; the client's answer within the answer time-out.
    limits.timeout = secondsSetting("nAsyncConnectTimeoutSeconds", kDefaultConnectSeconds);
    limits.idleTimeout = secondsSetting("nAsyncAnswerTimeoutSeconds", kDefaultAnswerSeconds);
    std::string error;
    std::unique_ptr<CNxNetwork> session = CNxNetwork::ConnectTcp(host, static_cast<unsigned>(port), limits, error);
    if (!session) {
        NxNetLog(1, "Response not pushed to client %s at %s:%d: %s", who.c_str(), host.c_str(), port, error.c_str());
        return 0;
    }
    std::string text;
    if (response->serialize(text) != CN_CODEC_OK) {
        NxNetLog(1, "Response to client %s could not be written", who.c_str());
        return 0;
    }
    if (session->SendFrame(ClientSetup::classId, text) != NXNET_OK) {
        NxNetLog(1, "Response not pushed to client %s at %s:%d: %s", who.c_str(), host.c_str(), port,
                 session->GetLastErrorText().c_str());
        return 0;
    }
    // The client takes the response when it answers; what it answers with
    // is not looked at.
    std::uint32_t type = 0;
    std::string answer;
    const int received = session->ReceiveFrame(type, answer);
    session->EndFrame();
    if (received != NXNET_OK) {
        NxNetLog(1, "Client %s at %s:%d did not answer the pushed response: %s", who.c_str(), host.c_str(), port,
                 session->GetLastErrorText().c_str());
        return 0;
    }
    NxNetLog(2, "Response pushed to client %s at %s:%d", who.c_str(), host.c_str(), port);
    return 1;
}
