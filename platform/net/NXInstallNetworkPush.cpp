// The Hubnode's own connections to clients: a response pushed to the client
// it belongs to, at the address recorded for that client (or at the address
// the answered request came from, when the caller confines it there). A stop
// of the pushes ends every push in progress at once.
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXClientPushAddress.h"
#include "platform/certs/NXCertLibrary.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/net/NXTransportPassword.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/net/NXNetFileTransfer.h"
#include "platform/net/NXNetLog.h"
#include "platform/net/NXNetOwnEndpoints.h"
#include "platform/net/NXNetSocket.h"
#include "platform/net/NXNetTls.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using Clock = std::chrono::steady_clock;

// ---- Stopping the pushes
//
// A stop wakes every wait of a push: the pause between attempts (the
// condition), a connection being opened (the event descriptor, which the
// wait polls beside the socket), and a connected session sending or waiting
// for the answer (its socket is shut down, which ends both waits).
class PushStop {
public:
    static PushStop& get()
    {
        // Lives until the process ends: a push may still run while static
        // objects are destroyed.
        static PushStop* instance = new PushStop();
        return *instance;
    }

    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        if (m_event >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t written = ::write(m_event, &one, sizeof one);
        }
        for (int socket : m_sockets)
            ::shutdown(socket, SHUT_RDWR);
        m_wake.notify_all();
    }

    // A stop begins: the pauses between attempts end at once, and none
    // begins any more.
    void endPauses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pausesEnded = true;
        m_wake.notify_all();
    }

    bool pausesEnded()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pausesEnded || m_stopped;
    }

    void resume()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = false;
        m_pausesEnded = false;
        if (m_event >= 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t read = ::read(m_event, &count, sizeof count);
        }
    }

    bool stopped()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }

    // Waits `pause`, until a stop, or until `woken` holds at a wake; false
    // when stopped.
    bool pause(std::chrono::milliseconds pause, const std::function<bool()>& woken)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait_for(lock, pause, [this, &woken] { return m_stopped || m_pausesEnded || (woken && woken()); });
        return !m_stopped && !m_pausesEnded;
    }

    void wake()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wake.notify_all();
    }

    // Enlists the socket of a push, so that a stop ends its waits; false
    // (and not enlisted) when pushes are stopped.
    bool enlist(int socket)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped)
            return false;
        m_sockets.insert(socket);
        return true;
    }
    // Before the socket is closed.
    void delist(int socket)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sockets.erase(socket);
    }

    // Readable once pushes are stopped; -1 when it could not be made (a stop
    // then still ends a connection being opened at its next look).
    int event() const { return m_event; }

private:
    PushStop() : m_event(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
    bool m_pausesEnded = false;
    std::set<int> m_sockets;
    int m_event;
};

// A socket of a push while it is enlisted.
class Enlisted {
public:
    Enlisted() = default;
    ~Enlisted() { release(); }
    Enlisted(const Enlisted&) = delete;
    Enlisted& operator=(const Enlisted&) = delete;

    bool take(int socket)
    {
        release();
        if (!PushStop::get().enlist(socket))
            return false;
        m_socket = socket;
        return true;
    }
    void release()
    {
        if (m_socket >= 0)
            PushStop::get().delist(m_socket);
        m_socket = -1;
    }

private:
    int m_socket = -1;
};

// Connects `socket` to `address` by `deadline`: 0, or the errno value of the
// failure (ECANCELED when pushes were stopped meanwhile).
int connectWithin(int socket, const sockaddr* address, socklen_t length, Clock::time_point deadline)
{
    if (::connect(socket, address, length) == 0)
        return 0;
    if (errno != EINPROGRESS && errno != EINTR)
        return errno;
    const int event = PushStop::get().event();
    for (;;) {
        pollfd entries[2] = {{socket, POLLOUT, 0}, {event, POLLIN, 0}};
        const int ready = ::poll(entries, event >= 0 ? 2 : 1, std::min(NxNetPollTimeout(deadline), 1000));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return errno;
        if ((event >= 0 && entries[1].revents != 0) || PushStop::get().stopped())
            return ECANCELED;
        if (entries[0].revents != 0) {
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                return errno;
            return error;
        }
        if (Clock::now() >= deadline)
            return ETIMEDOUT;
    }
}

// Opens a TCP connection to `host`:`port` within the limits' time-out, its
// socket enlisted in `enlisted` so that a stop ends it; with `loopbackOnly`
// only the loopback addresses the host resolves to are tried. NXNET_OK with
// `session`; else an NXNetResult with the reason in `error` (NXNET_STOPPED
// when pushes are stopped, NXNET_REFUSED when the host resolves to no
// address that may be reached).
int connectToClient(const std::string& host, unsigned port, const NXNetLimits& limits, bool loopbackOnly,
                    Enlisted& enlisted, std::unique_ptr<CNxNetwork>& session, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
        error = ::gai_strerror(rc);
        return NXNET_CONNECT_FAILED;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    // A host that resolves to one of the service's own listening endpoints
    // is not a client, whatever else it resolves to.
    for (addrinfo* at = found; at != nullptr; at = at->ai_next)
        if (NxNetIsOwnEndpoint(at->ai_addr, at->ai_addrlen)) {
            error = kNxNetOwnEndpointText;
            return NXNET_REFUSED;
        }
    const Clock::time_point deadline = Clock::now() + limits.timeout;
    int lastError = 0;
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
        // Plain TCP never leaves this host: no connection is opened to
        // another address.
        if (loopbackOnly && !NxNetIsLoopback(at->ai_addr))
            continue;
        const int socket = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (socket < 0) {
            lastError = errno;
            continue;
        }
        if (!enlisted.take(socket)) {
            ::close(socket);
            error = "the service is stopping";
            return NXNET_STOPPED;
        }
        lastError = connectWithin(socket, at->ai_addr, at->ai_addrlen, deadline);
        if (lastError == 0) {
            // The session owns the socket from here; the stop signal ends
            // its wait for the client's answer too.
            session = std::make_unique<CNxNetwork>(socket, NXNetTransport::Tcp, false,
                                                   NxNetAddressText(at->ai_addr, at->ai_addrlen), limits,
                                                   PushStop::get().event());
            return NXNET_OK;
        }
        enlisted.release();
        ::close(socket);
        if (lastError == ETIMEDOUT || lastError == ECANCELED)
            break;
    }
    if (lastError == 0 && loopbackOnly) {
        error = "plain TCP goes to loopback addresses only";
        return NXNET_REFUSED;
    }
    if (lastError == ECANCELED || PushStop::get().stopped()) {
        error = "the service is stopping";
        return NXNET_STOPPED;
    }
    error = lastError == ETIMEDOUT ? "no answer within " + NxNetDurationText(limits.timeout)
                                   : NxNetErrorText(lastError == 0 ? EHOSTUNREACH : lastError);
    return NXNET_CONNECT_FAILED;
}

// Opens a session to a client at `host`:`port` within `limits`, its socket
// enlisted in `enlisted` so that a stop ends it. Every session the Hubnode
// opens to a client (a request, a file asked for, a pushed response) is
// opened here: in TLS under the domain's authority (`tls`, made at the first
// use from the domain's CA file), the client's certificate checked against
// `certified` (the client's host name or address as recorded, whichever
// address the connection goes to; `host` when none is recorded); or in plain
// TCP, to loopback addresses only, when "Session"/"nPlainClientSessions" is
// 1. The CA file is read before the connection, so a missing one fails the
// call without a word to the client. NXNET_OK with `session`; else an
// NXNetResult with the reason in `why` (`session` may then hold the session
// that failed its handshake).
int openSessionToClient(const std::string& host, unsigned port, const std::string& certified, const NXNetLimits& limits,
                        std::shared_ptr<const NXNetTlsContext>& tls, Enlisted& enlisted,
                        std::unique_ptr<CNxNetwork>& session, std::string& why)
{
    unsigned long plain = NXInstallNetwork::kDefaultPlainClientSessions;
    NXPlatformInfo::getNumber("Session", "nPlainClientSessions", &plain);
    if (plain != 1 && !tls) {
        tls = NXNetTlsContext::ForClient(NXCertStoreDirectory() + "/" + NXCERT_DOMAIN_CA_FILE, why);
        if (!tls)
            return NXNET_CONNECT_FAILED;
    }
    if (int rc = connectToClient(host, port, limits, plain == 1, enlisted, session, why))
        return rc;
    // With no recorded name, the certificate must name the address the
    // session goes to: a session is never left unchecked.
    if (plain != 1 && session->StartClientTls(*tls, certified.empty() ? host : certified) != NXNET_OK) {
        // The session stays the caller's: it goes after its socket has left
        // the stop's list.
        why = session->GetLastErrorText();
        return session->GetLastError();
    }
    return NXNET_OK;
}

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
bool recordedAddress(const CNMessageBase& response, std::string& who, std::string& host, int& port,
                     unsigned long& clientId)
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
    if (client.getNetworkHostname(host, nullptr) != 0 || client.getClientId(clientId, nullptr) != 0)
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

// Whether the client is bound to one address for pushes
// (NXClientPushAddress.h), and that address (empty: none, nothing is
// pushed).
bool boundAddress(unsigned long clientId, std::string& address)
{
    address.clear();
    return clientId > 0 && NXGetClientPushAddress(clientId, address, nullptr) == 0;
}

// The same for the recorded client that a request to `clientName` (by name),
// or else to `hostName` (by host name), reaches.
bool boundAddress(const std::string& clientName, const std::string& hostName, std::string& address)
{
    unsigned long id = 0;
    if (!clientName.empty()) {
        NXClient byName(clientName, false, 0);
        if (byName.lookup(nullptr) == 0 && byName.getClientId(id, nullptr) == 0)
            return boundAddress(id, address);
    }
    if (!hostName.empty()) {
        NXClient byHost = NXClient::byHostName(hostName);
        if (byHost.lookup(nullptr) == 0 && byHost.getClientId(id, nullptr) == 0)
            return boundAddress(id, address);
    }
    return false;
}

// "host:port", "[::1]:port".
std::string endpointText(const std::string& host, unsigned port)
{
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Opens a session of a request to the client that `info` names, at its
// communication-service port (8400 when it has none), as openSessionToClient
// opens it, the certificate checked against the host name `info` gives.
// NXNET_OK with `session`; else an NXNetResult with the reason in `why`.
// `target` names the client's endpoint for messages.
int openClientSession(const NXInstallConnectionInfo& info, std::shared_ptr<const NXNetTlsContext>& tls,
                      Enlisted& enlisted, std::unique_ptr<CNxNetwork>& session, std::string& target, std::string& why)
{
    auto fail = [&why](int result, std::string text) {
        why = std::move(text);
        return result;
    };
    if (info.hostName.empty())
        return fail(NXNET_BAD_ARGUMENT, "no host name to send the request to");
    unsigned port = static_cast<unsigned>(info.nxdPort);
    if (port == 0 || port > 65535) {
        NXInstallConnectionInfo defaults;
        defaults.SetconnectToClientDefaults();
        port = static_cast<unsigned>(defaults.nxdPort);
    }
    // A client that an unidentified peer registered is reached only at the
    // address it registered from, whatever host the caller names.
    std::string host = info.hostName;
    std::string bound;
    if (boundAddress(info.clientName, info.hostName, bound)) {
        if (bound.empty())
            return fail(NXNET_REFUSED, "client " + (info.clientName.empty() ? info.hostName : info.clientName) +
                                           " is reached at no address: the peer that registered it had none");
        host = bound;
    }
    target = endpointText(host, port);
    if (PushStop::get().stopped())
        return fail(NXNET_STOPPED, "the service is stopping");

    NXNetLimits limits;
    limits.timeout = secondsSetting("nClientConnectTimeoutSeconds", NXInstallNetwork::kDefaultClientConnectSeconds);
    limits.idleTimeout = secondsSetting("nClientAnswerTimeoutSeconds", NXInstallNetwork::kDefaultClientAnswerSeconds);
    // A file a client sends is a document of its own: no larger than a
    // message.
    limits.maxUploadSize = limits.maxFrameSize;
    std::string reason;
    if (int rc = openSessionToClient(host, port, info.hostName, limits, tls, enlisted, session, reason))
        return fail(rc, "cannot connect to " + target + ": " + reason);
    return NXNET_OK;
}

} // namespace

NXInstallNetwork::NXInstallNetwork(NXInstallConnectionInfo* connection, unsigned long)
    : m_session(nullptr), m_connection(connection)
{
}

int NXInstallNetwork::failOutbound(int result, std::string why)
{
    m_outboundError = result;
    m_outboundErrorText = std::move(why);
    return result;
}

int NXInstallNetwork::SendAndReceiveXMLObject(CNMessageBase& request, CNMessageBase*& reply, unsigned long messageType)
{
    reply = nullptr;
    m_outboundError = NXNET_OK;
    m_outboundErrorText.clear();
    if (m_session != nullptr)
        return failOutbound(NXNET_BAD_ARGUMENT, "a served session sends no requests to clients");
    if (messageType > UINT32_MAX)
        return failOutbound(NXNET_BAD_ARGUMENT, "no such message type");
    std::string target, why;
    // The session goes after its socket has left the stop's list.
    std::unique_ptr<CNxNetwork> session;
    Enlisted enlisted;
    if (int rc = openClientSession(m_connection ? *m_connection : m_connectionInfo, m_clientTls, enlisted, session,
                                   target, why))
        return failOutbound(rc, why);

    if (m_handOnLogins && session->IsConfidential() && NXTransportPassword::HandOnLogins(request) > 0)
        NxNetLog(2, "The request to %s hands its login on in transport form", target.c_str());
    NXInstallNetwork exchange(session.get(), 0);
    if (exchange.SendMessage(request, nullptr, messageType) != NXNET_OK)
        return failOutbound(session->GetLastError(),
                            "the request to " + target + " was not sent: " + session->GetLastErrorText());
    CNMessageBase* received = nullptr;
    nxsDatabuf_v2* buffer = nullptr;
    unsigned long type = 0;
    if (exchange.ReceiveMessageAndWait(received, buffer, type) != NXNET_OK)
        return failOutbound(session->GetLastError(), "no answer from " + target + ": " + session->GetLastErrorText());
    std::unique_ptr<CNMessageBase> answer(received);
    if (!answer || answer->getTagID() != request.getTagID()) {
        exchange.FreeMessage(static_cast<int>(type), buffer);
        char typeText[32];
        std::snprintf(typeText, sizeof typeText, "0x%lx", type);
        return failOutbound(NXNET_MALFORMED, "the answer from " + target + " is a message of type " + typeText +
                                                 ", not an answer to the request");
    }
    NxNetLog(2, "Request to %s answered (%s)", target.c_str(), session->IsEncrypted() ? "TLS" : "plain TCP");
    reply = answer.release();
    // Tests reach the caller's handling of a failure that still hands back
    // the answer read so far.
    if (int rc = NxFaultInjection::check(NXNET_OP_SEND_AND_RECEIVE))
        return failOutbound(rc, "the exchange with " + target + " failed after its answer");
    return NXNET_OK;
}

int NXInstallNetwork::ReceiveFile(std::string directory, std::string& fileName)
{
    m_outboundError = NXNET_OK;
    m_outboundErrorText.clear();
    if (m_session != nullptr)
        return failOutbound(NXNET_BAD_ARGUMENT, "a served session asks clients for no files");
    std::string base, refused;
    if (directory.empty() || !NXNetUploadBaseName(fileName, base, refused) || base != fileName ||
        fileName.size() >= NXS_FILEXFER_TEXT_SIZE || directory.size() >= NXS_FILEXFER_TEXT_SIZE)
        return failOutbound(NXNET_BAD_ARGUMENT, "no directory, or no plain file name, to receive a file as");
    std::string target, why;
    // The session goes after its socket has left the stop's list.
    std::unique_ptr<CNxNetwork> session;
    Enlisted enlisted;
    if (int rc = openClientSession(m_connection ? *m_connection : m_connectionInfo, m_clientTls, enlisted, session,
                                   target, why))
        return failOutbound(rc, why);

    if (session->SendFrame(NXNET_MSG_TYPE_FILE_REQUEST, fileName) != NXNET_OK)
        return failOutbound(session->GetLastError(),
                            "the file request to " + target + " was not sent: " + session->GetLastErrorText());
    NXInstallNetwork exchange(session.get(), 0);
    CNMessageBase* received = nullptr;
    nxsDatabuf_v2* buffer = nullptr;
    unsigned long type = 0;
    if (exchange.ReceiveMessageAndWait(received, buffer, type) != NXNET_OK)
        return failOutbound(session->GetLastError(), "no file from " + target + ": " + session->GetLastErrorText());
    std::unique_ptr<CNMessageBase> message(received);
    if (message || type != NXNET_MSG_TYPE_FILE_UPLOAD || buffer == nullptr) {
        char typeText[32];
        std::snprintf(typeText, sizeof typeText, "0x%lx", type);
        return failOutbound(NXNET_MALFORMED, "the answer from " + target + " is a message of type " + typeText +
                                                 ", not the file asked for");
    }
    // The file is stored in the caller's directory under the name asked
    // for, whatever name the client gives it.
    auto* record = reinterpret_cast<nxsFilexferRequest*>(buffer->getDataBuffer());
    std::memset(record->fileName, 0, sizeof record->fileName);
    std::memcpy(record->fileName, fileName.c_str(), fileName.size());
    std::memcpy(record->destination, directory.c_str(), directory.size());
    record->replyMark = 1;
    bool stored = false;
    std::string storedName;
    const CZuError error = session->PutFileResponse(true, record, nullptr, -1, stored, nullptr, &storedName);
    exchange.FreeMessage(static_cast<int>(type), buffer);
    if (error.IsError() || !stored)
        return failOutbound(session->GetLastError() != NXNET_OK ? session->GetLastError() : NXNET_REFUSED,
                            "the file from " + target + " was not stored: " + error.AsString());
    NxNetLog(2, "File %s received from %s as %s", fileName.c_str(), target.c_str(), storedName.c_str());
    fileName = storedName;
    return NXNET_OK;
}

NXInstallNetwork::NXInstallNetwork(const NXInstallConnectionInfo& info, unsigned long)
    : m_session(nullptr), m_connectionInfo(info)
{
}

int NXInstallNetwork::SendInstallResponseToClient(CNMessageBase* response)
{
    if (!response || response->getTagID() != ClientSetup::classId)
        return 0;
    if (PushStop::get().stopped()) {
        NxNetLog(1, "Response not pushed: the service is stopping");
        return 0;
    }
    std::string who, host;
    int port = 0;
    unsigned long clientId = 0;
    if (!recordedAddress(*response, who, host, port, clientId)) {
        NxNetLog(1, "Response not pushed: it names no known client with a recorded address");
        return 0;
    }
    // A response confined to the address the answered request came from
    // goes there only, at the client's recorded port: the requester hears
    // its own answer, whichever client it named. Otherwise a client bound to
    // the address it registered from is reached there only.
    const std::string recordedHost = host;
    std::string bound;
    if (!m_connectionInfo.pushAddress.empty())
        host = m_connectionInfo.pushAddress;
    else if (boundAddress(clientId, bound))
        host = bound;
    if (host.empty()) {
        NxNetLog(1, "Response not pushed to client %s: it is reached at no address", who.c_str());
        return 0;
    }

    NXNetLimits limits;
    limits.maxAnswerSize = NxNetAnswerLimit();
    // The connection (and the sending of the response) within the connect
    // time-out; the client's answer within the answer time-out.
    limits.timeout = secondsSetting("nAsyncConnectTimeoutSeconds", NXInstallNetwork::kDefaultAsyncConnectSeconds);
    limits.idleTimeout =
        std::min(secondsSetting("nAsyncAnswerTimeoutSeconds", NXInstallNetwork::kDefaultAsyncAnswerSeconds),
                 secondsSetting("nPushAnswerDeadlineSeconds", NXInstallNetwork::kDefaultPushAnswerDeadlineSeconds));
    std::string text;
    if (response->serialize(text) != CN_CODEC_OK) {
        NxNetLog(1, "Response to client %s could not be written", who.c_str());
        return 0;
    }
    // An answer over the limit would be over it at every attempt.
    if (NXNET_FRAME_HEADER_SIZE + text.size() > limits.maxAnswerSize) {
        NxNetLog(1,
                 "Response not pushed to client %s: the response of %zu bytes is over the answer limit of %zu bytes "
                 "(nMaxAnswerSize of [Network]); it is not tried again",
                 who.c_str(), text.size(), limits.maxAnswerSize);
        return kPushOverAnswerLimit;
    }
    // The session goes after its socket has left the stop's list.
    std::unique_ptr<CNxNetwork> session;
    Enlisted enlisted;
    // Encrypted as every session to a client is: the response carries the
    // client's credential. The certificate must name the client's recorded
    // host, wherever the push goes.
    std::string error;
    if (openSessionToClient(host, static_cast<unsigned>(port), recordedHost, limits, m_clientTls, enlisted, session,
                            error) != NXNET_OK) {
        NxNetLog(1, "Response not pushed to client %s at %s:%d: %s", who.c_str(), host.c_str(), port, error.c_str());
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
        return received == NXNET_TIMED_OUT ? -1 : 0;
    }
    NxNetLog(2, "Response pushed to client %s at %s:%d (%s)", who.c_str(), host.c_str(), port,
             session->IsEncrypted() ? "TLS" : "plain TCP");
    return 1;
}

std::string NXInstallNetwork::GetPeerAddress() const
{
    if (!m_session || !m_session->IsAccepted() || m_session->GetTransport() != NXNetTransport::Tcp)
        return {};
    // The peer's name is "192.0.2.1:40312" or "[2001:db8::1]:40312".
    const std::string& name = m_session->GetPeerName();
    if (!name.empty() && name.front() == '[') {
        const std::size_t end = name.find(']');
        return end == std::string::npos ? std::string() : name.substr(1, end - 1);
    }
    const std::size_t colon = name.rfind(':');
    return colon == std::string::npos || colon == 0 ? std::string() : name.substr(0, colon);
}

void NXInstallNetwork::StopPushes()
{
    PushStop::get().stop();
    NxNetLog(1, "Pushes to clients are stopped");
}

void NXInstallNetwork::ResumePushes()
{
    PushStop::get().resume();
}

bool NXInstallNetwork::PushesStopped()
{
    return PushStop::get().stopped();
}

void NXInstallNetwork::EndPushPauses()
{
    PushStop::get().endPauses();
}

bool NXInstallNetwork::PushPausesEnded()
{
    return PushStop::get().pausesEnded();
}

bool NXInstallNetwork::PauseBetweenPushes(unsigned int milliseconds, const std::function<bool()>& woken)
{
    return PushStop::get().pause(std::chrono::milliseconds(milliseconds), woken);
}

void NXInstallNetwork::WakePushPauses()
{
    PushStop::get().wake();
}
