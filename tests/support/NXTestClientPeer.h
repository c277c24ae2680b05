#pragma once
// A test peer that plays one of the domain's clients: it listens on loopback
// as a client's communications service does and answers each install-protocol
// request it gets with the next reply of its script. A reply may be a
// message (made from the request, so it can echo the entry it was sent),
// silence (the request is read and never answered: the sender's answer
// time-out has to end the wait), a broken frame (a client-setup frame whose
// payload is no message), or the end of the session. Once the script is used
// up, every further request ends its session.
//
// The peer speaks through the session layer (CNxNetworkListener,
// NXInstallNetwork), so requests and replies travel in the protocol's own
// frames; with a TLS context it accepts encrypted sessions only. Requests are
// kept in the order they came, for the test to look at; a test waits for
// them with waitForRequests, never on the clock.
//
// A watcher (watchRequests) is told of each request and each request for a
// file as it comes, before it is answered: a peer running as a process of
// its own writes them where its test reads them.
//
// A peer given a file (serveFile) answers a request for a file (a
// file-request frame) by uploading that file on the same session; the names
// asked for and the names the Hubnode stored the file under are kept. Without
// a file, a request for one ends the session.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/net/NXNetFileTransfer.h"

namespace peertest {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;

// One reply of a peer's script.
struct Reply {
    enum class Kind { Answer, Silence, BrokenFrame, Close };
    Kind kind = Kind::Close;
    // For Answer: the reply to `request`.
    std::function<std::unique_ptr<CNMessageBase>(const ClientSetup& request)> make;

    static Reply answer(std::function<std::unique_ptr<CNMessageBase>(const ClientSetup& request)> make)
    {
        Reply reply;
        reply.kind = Kind::Answer;
        reply.make = std::move(make);
        return reply;
    }
    // Always the same reply.
    static Reply answerWith(const ClientSetup& fixed)
    {
        return answer([fixed](const ClientSetup&) { return std::make_unique<ClientSetup>(fixed); });
    }
    static Reply silence()
    {
        Reply reply;
        reply.kind = Kind::Silence;
        return reply;
    }
    static Reply brokenFrame()
    {
        Reply reply;
        reply.kind = Kind::BrokenFrame;
        return reply;
    }
    static Reply close() { return Reply(); }
};

// The client entity of entry `index` of `message`'s client list, or null.
inline const NxEntities::ClientEntity* entityOf(const CNMessageBase& message, std::size_t index = 0)
{
    const CNMessageList* clients = message.getlistobject(ClientSetup::clients);
    if (!clients || clients->size() <= index)
        return nullptr;
    const CNMessageBase* info = (*clients)[index].getObjectAccessor(ClientsComposition::clientInfo);
    const CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
    const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
    return static_cast<const NxEntities::ClientEntity*>(entity);
}

// The App::Client record of entry `index`, created when `create`.
inline App::Client* clientOf(CNMessageBase& message, std::size_t index = 0, bool create = false)
{
    CNMessageList* clients = message.getlistobject(ClientSetup::clients, create);
    if (!clients)
        return nullptr;
    while (create && clients->size() <= index)
        clients->push_back(ClientsComposition());
    if (clients->size() <= index)
        return nullptr;
    auto* info = (*clients)[index].getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, create);
    return info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, create) : nullptr;
}

// A reply of a client named `name` on `host`: one entry with that entity
// (and `clientId` when above 0), request-level error code `code`.
inline ClientSetup replyFor(const std::string& name, const std::string& host, long long clientId = 0,
                            long long code = 0)
{
    ClientSetup reply;
    reply.setXmlWriteFlag(true);
    App::Client* client = clientOf(reply, 0, true);
    auto* entity = client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, true);
    if (!name.empty())
        entity->setstring(NxEntities::ClientEntity::clientName, name);
    if (!host.empty())
        entity->setstring(NxEntities::ClientEntity::hostName, host);
    if (clientId > 0)
        entity->setint64(NxEntities::ClientEntity::clientId, clientId);
    auto* error = reply.getObjectAccessor<NXInstallManager::KELError>(ClientSetup::error, true);
    error->setint64(NXInstallManager::KELError::errorCode, code);
    return reply;
}

// A reply that echoes the request's own entry, request-level code 0: what
// a client that did as it was asked answers.
inline Reply echoEntry()
{
    return Reply::answer([](const ClientSetup& request) {
        auto reply = std::make_unique<ClientSetup>();
        reply->setXmlWriteFlag(true);
        if (const CNMessageList* clients = request.getlistobject(ClientSetup::clients))
            *reply->getlistobject(ClientSetup::clients, true) = *clients;
        reply->getObjectAccessor<NXInstallManager::KELError>(ClientSetup::error, true)
            ->setint64(NXInstallManager::KELError::errorCode, 0);
        return reply;
    });
}

class NXTestClientPeer {
public:
    // Listens on `address` (a loopback address: all of 127.0.0.0/8 is the
    // loopback's, so a test may give clients hosts of their own) at `port`
    // (0: a free one); with `tls` (a serving side's context) in TLS only,
    // else in plain TCP.
    explicit NXTestClientPeer(std::vector<Reply> script, std::shared_ptr<const NXNetTlsContext> tls = nullptr,
                              const std::string& address = "127.0.0.1", unsigned port = 0)
        : m_script(std::move(script))
    {
        NXNetSettings settings;
        settings.tcpAddress = address;
        settings.tcpPort = port;
        settings.socketPath.clear();
        settings.plainTcp = tls == nullptr;
        settings.tls = std::move(tls);
        settings.maxTcpSessions = 16;
        settings.maxSessionsPerAddress = 16;
        settings.limits.timeout = std::chrono::seconds(10);
        settings.limits.idleTimeout = std::chrono::seconds(60);
        m_listener = std::make_unique<CNxNetworkListener>(settings, [this](CNxNetwork* session) { serve(session); });
        std::string error;
        EXPECT_TRUE(m_listener->Start(error)) << error;
    }
    ~NXTestClientPeer() { stop(); }
    NXTestClientPeer(const NXTestClientPeer&) = delete;
    NXTestClientPeer& operator=(const NXTestClientPeer&) = delete;

    unsigned port() const { return m_listener->GetTcpPort(); }

    // Ends every session (a silent one included) and listens no more.
    void stop()
    {
        if (m_listener)
            m_listener->Stop();
    }

    // True once `count` requests have come, within `within` (a safety
    // bound: the wait ends as soon as they are there).
    bool waitForRequests(std::size_t count, std::chrono::milliseconds within = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, within, [&] { return m_requests.size() >= count; });
    }
    // The requests received so far, in order.
    std::vector<ClientSetup> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::size_t requestCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests.size();
    }
    // Uploads the file at `localPath`, announced as `announcedName`, to each
    // request for a file; `beforeSending` (when given) runs first, on the
    // session's thread.
    void serveFile(std::string localPath, std::string announcedName, std::function<void()> beforeSending = {})
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_filePath = std::move(localPath);
        m_announcedName = std::move(announcedName);
        m_beforeSending = std::move(beforeSending);
    }
    // The names of the files asked for, and the names the files sent were
    // stored under (empty for a file not stored), in order.
    std::vector<std::string> fileRequests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fileRequests;
    }
    std::vector<std::string> storedNames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_storedNames;
    }
    // True once `count` requests for a file have come, within `within`.
    bool waitForFileRequests(std::size_t count, std::chrono::milliseconds within = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, within, [&] { return m_fileRequests.size() >= count; });
    }

    // Calls `request` with the number (from 1) and the text of each request
    // as it comes, and `fileRequest` with the number and the name of each
    // request for a file, before either is answered; on the session's
    // thread, one call at a time. Set before the first request comes.
    void watchRequests(std::function<void(std::size_t, const ClientSetup&)> request,
                       std::function<void(std::size_t, const std::string&)> fileRequest = {})
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requestWatcher = std::move(request);
        m_fileRequestWatcher = std::move(fileRequest);
    }

    // Whether the sessions came encrypted.
    bool sawEncrypted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sawEncrypted;
    }

private:
    // The next reply of the script; the end of the session once it is used up.
    Reply next(const ClientSetup& request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        if (m_requestWatcher)
            m_requestWatcher(m_requests.size(), request);
        Reply reply = m_used < m_script.size() ? m_script[m_used] : Reply::close();
        ++m_used;
        m_arrived.notify_all();
        return reply;
    }

    // Uploads the peer's file for a request for `asked`; false when the peer
    // has none (the session then ends) or the upload failed.
    bool sendFile(CNxNetwork& session, const std::string& asked)
    {
        std::string path, announced;
        std::function<void()> before;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fileRequests.push_back(asked);
            if (m_fileRequestWatcher)
                m_fileRequestWatcher(m_fileRequests.size(), asked);
            m_arrived.notify_all();
            path = m_filePath;
            announced = m_announcedName;
            before = m_beforeSending;
        }
        if (path.empty())
            return false;
        if (before)
            before();
        std::string stored, error;
        const bool sent = session.SendFile(path, announced, stored, error) == NXNET_OK;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_storedNames.push_back(sent ? stored : std::string());
        m_arrived.notify_all();
        return sent;
    }

    void serve(CNxNetwork* session)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sawEncrypted = m_sawEncrypted || session->IsEncrypted();
        }
        NXInstallNetwork network(session, 0);
        for (;;) {
            CNMessageBase* received = nullptr;
            nxsDatabuf_v2* buffer = nullptr;
            unsigned long type = 0;
            if (network.ReceiveMessageAndWait(received, buffer, type) != 0)
                return;
            std::unique_ptr<CNMessageBase> request(received);
            if (!request && type == NXNET_MSG_TYPE_FILE_REQUEST && buffer) {
                const std::string asked(buffer->getDataBuffer(), buffer->getDataLength());
                network.FreeMessage(static_cast<int>(type), buffer);
                if (!sendFile(*session, asked))
                    return;
                continue;
            }
            if (!request || request->getTagID() != ClientSetup::classId) {
                network.FreeMessage(static_cast<int>(type), buffer);
                return;
            }
            const Reply reply = next(static_cast<const ClientSetup&>(*request));
            switch (reply.kind) {
            case Reply::Kind::Answer:
                if (std::unique_ptr<CNMessageBase> answer = reply.make(static_cast<const ClientSetup&>(*request)))
                    network.SendMessage(*answer, nullptr, 0);
                break;
            case Reply::Kind::Silence:
                // Nothing goes back; the session lasts until the sender gives
                // up (or the peer stops).
                break;
            case Reply::Kind::BrokenFrame:
                session->SendFrame(ClientSetup::classId, "<NXInstallManager_ClientSetup operationType=");
                return;
            case Reply::Kind::Close:
                return;
            }
        }
    }

    std::vector<Reply> m_script;
    std::unique_ptr<CNxNetworkListener> m_listener;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<ClientSetup> m_requests;
    std::size_t m_used = 0;
    bool m_sawEncrypted = false;
    std::string m_filePath;
    std::string m_announcedName;
    std::function<void()> m_beforeSending;
    std::vector<std::string> m_fileRequests;
    std::vector<std::string> m_storedNames;
    std::function<void(std::size_t, const ClientSetup&)> m_requestWatcher;
    std::function<void(std::size_t, const std::string&)> m_fileRequestWatcher;
};

// A loopback address of its own for a client that is reached at the default
// port (8400): 127.x.y.z with x, y, z drawn at random, so that tests running
// beside each other do not meet there.
inline std::string privateLoopbackAddress()
{
    std::random_device random;
    return "127." + std::to_string(1 + random() % 254) + "." + std::to_string(1 + random() % 254) + "." +
           std::to_string(1 + random() % 254);
}

} // namespace peertest
