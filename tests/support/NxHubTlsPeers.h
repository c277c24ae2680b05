#pragma once
// Peers of the service over TLS from loopback addresses of a test's choosing
// (all of 127.0.0.0/8 is the loopback's), speaking the install protocol with
// the session layer: queries, with or without a login, and what the service
// did to their sessions. Also the service's threads and its descriptors of
// the domain database, read from /proc.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/net/CNxNetwork.h"
#include "platform/net/NXNetTls.h"
#include "platform/net/NXTransportPassword.h"
#include "support/NXNetTestSupport.h"

namespace nettest {

// Into `tls`: a client's TLS context that trusts the domain's authority in
// `caFile`, as an installer on another machine holds it. A context that
// cannot be made fails the test.
inline void loadDomainTls(const std::string& caFile, std::shared_ptr<const NXNetTlsContext>& tls)
{
    std::string error;
    tls = NXNetTlsContext::ForClient(caFile, error);
    ASSERT_TRUE(tls) << error;
}

// An encrypted session to the service on 127.0.0.1:`port` from the loopback
// address `source`, verified against `tls`.
struct TlsSession {
    TlsSession(unsigned port, const std::string& source, const NXNetTlsContext& tls)
    {
        RawSocket raw = RawSocket::tcpFrom(source, port);
        if (!raw.connected())
            return;
        NXNetLimits limits;
        limits.timeout = std::chrono::minutes(2);
        socket = ::dup(raw.fd());
        auto session = std::make_unique<CNxNetwork>(socket, NXNetTransport::Tcp, false, source, limits);
        if (session->StartClientTls(tls, "127.0.0.1") != NXNET_OK) {
            socket = -1;
            return;
        }
        client = std::make_unique<Client>(std::move(session));
    }

    bool ready() const { return client != nullptr; }
    // Whether the service has closed the session (its end has come in).
    bool closedByService() const
    {
        pollfd entry{socket, POLLRDHUP, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    // Ends the session from this side, as a peer that goes away.
    void leave() const
    {
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
    }

    std::unique_ptr<Client> client;
    int socket = -1; // owned by the session
};

// Puts the login of `user` with `password` (in its transport form) into the
// authentication block at `field` of `request`.
inline void presentLogin(CNMessageBase& request, CNFieldKey field, const std::string& user, const std::string& password)
{
    auto* account =
        request.getObjectAccessor<NXInstallManager::ClientAuthentication>(field, true)
            ->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, true);
    account->setstring(Common::UserPassword::userName, user);
    bstring secret;
    secret = std::string(NX_TRANSPORT_PASSWORD_TAG) + password;
    account->setpstringobject(Common::UserPassword::password, secret);
}

// A query for the service's version, presenting the login of `user` with
// `password` when a user is given.
inline NXInstallManager::KelServerQueryRequest versionQuery(const std::string& user = "",
                                                            const std::string& password = "")
{
    using NXInstallManager::KelServerQueryRequest;
    KelServerQueryRequest request;
    request.setint64(KelServerQueryRequest::queryType, NXInstallManager::QUERY_GET_HN_VERSION);
    request.getObjectAccessor<NxEntities::ClientEntity>(KelServerQueryRequest::client, true)
        ->setstring(NxEntities::ClientEntity::clientName, "");
    if (!user.empty())
        presentLogin(request, KelServerQueryRequest::clientAuthentication, user, password);
    return request;
}

// A client-setup request that reads the configuration of client `client`,
// presenting the login of `user` with `password`.
inline NXInstallManager::ClientSetup configurationRequest(const std::string& client, const std::string& user,
                                                          const std::string& password)
{
    using NXInstallManager::ClientSetup;
    ClientSetup request;
    EXPECT_EQ(request.unserialize("<NXInstallManager_ClientSetup operationType=\"3\"><clients><clientInfo><client>"
                                  "<clientEntity clientName=\"" +
                                  client + "\"/></client></clientInfo></clients></NXInstallManager_ClientSetup>"),
              CN_CODEC_OK);
    presentLogin(request, ClientSetup::clientAuthentication, user, password);
    return request;
}

// The error text of a query's answer: empty when the query was answered.
inline std::string refusalOf(const CNMessageBase& answer)
{
    const CNMessageBase* error = answer.getObjectAccessor(NXInstallManager::KelServerQueryResponse::error);
    return error ? error->getstring(NXInstallManager::KELError::errorString) : "";
}

// The sessions that the service's network log `log` (NxNetwork.log, at
// the debug level) tells started and not yet ended.
inline long openSessionsIn(const std::string& log)
{
    auto count = [&log](const std::string& what) {
        long found = 0;
        for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++found;
        return found;
    };
    return count(" started\n") - count(" ended: ");
}

// The threads of process `pid`.
inline int threadsOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// The descriptors of process `pid` open on files named `name`.
inline int descriptorsOn(pid_t pid, const std::string& name)
{
    int count = 0;
    std::error_code gone;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone)) {
        std::error_code unreadable;
        const auto target = std::filesystem::read_symlink(entry.path(), unreadable);
        if (!unreadable && target.filename().string() == name)
            ++count;
    }
    return count;
}

// The threads of a test's flooding peers end with the test, whatever it
// meets: `stop` is set, then each of them is joined.
struct PeersEnded {
    std::atomic<bool>& stop;
    std::vector<std::thread>& peers;
    ~PeersEnded()
    {
        stop = true;
        for (std::thread& peer : peers)
            if (peer.joinable())
                peer.join();
    }
};

} // namespace nettest
