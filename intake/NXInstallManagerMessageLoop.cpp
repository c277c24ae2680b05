// The network entry of the library: serves one session of the install
// protocol, message by message, until receiving fails.
#include <chrono>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NXYLogin.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/base/NxMemoryTurns.h"
#include "platform/log/EvDebug.h"
#include "platform/log/EvRequestLog.h"
#include "platform/message/NXAnswerError.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXInstallConnectionInfo.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/net/NXNetFrame.h"
#include "platform/security/NXLoginThrottle.h"

namespace {

// Logs an answer that reports a refusal or a failure (its error element, at
// `errorField`, has a code other than 0) with the peer that asked (its
// address, or its process and user on the local socket), so that the
// operator finds who was refused and why. True when it did.
bool logRefusal(NXKelLog& log, const char* what, const CNMessageBase* response, CNFieldKey errorField,
                const std::string& peer)
{
    if (!response || !response->getObjectAccessor(errorField))
        return false;
    const NXAnswerError error = NXAnswerErrorOf(*response, errorField);
    if (!error.failed || !error.hasCode)
        return false;
    log.LogMessageV("NXInstallManagerMessageHandler", NX_LOG_ERROR, "The %s of %s was refused or failed: [%s] %s", what,
                    peer.c_str(), NXAnswerCodeText(error.code).c_str(), NXAnswerErrorReason(error).c_str());
    return true;
}

} // namespace

extern "C" NX_EXPORT void NXInstallManagerMessageHandler(CNxNetwork* session, char* /*data*/)
{
    static constexpr const char* kFunction = "NXInstallManagerMessageHandler";
    NXInstallManager::RegisterSubsystem();

    NXInstallNetwork network(session, 0);
    NXInstallConnectionInfo connectionInfo;
    connectionInfo.SetconnectToClientDefaults();
    NXKelLog log("");
    network.SetConnectionInfo(connectionInfo);
    // Where the session's requests come from: a response pushed for a
    // request that created its client for a peer nothing identified goes
    // back only there.
    const std::string peerAddress = network.GetPeerAddress();
    // The logins that the session's requests present are paced by this
    // address (an IPv6 peer by its network, as every per-address bound).
    // A login that waits for its turn or out of a back-off waits watching
    // the session's peer, and ends when the peer leaves.
    NXLoginWaiter loginWaiter;
    loginWaiter.wake = session->WakeDescriptor();
    loginWaiter.await = [session](std::chrono::steady_clock::time_point deadline, bool idle) {
        return session->AwaitWhileServing(deadline, idle) == NXNET_OK;
    };
    const std::string peerKey = NxNetPeerAddressKey(peerAddress);
    NXLoginPeerScope loginPeer(peerKey, loginWaiter.wake >= 0 ? &loginWaiter : nullptr);
    // The lines of a TCP peer's requests that nothing identifies are capped
    // by the same address (see below); those of the local socket never are.
    const std::string logCapKey = session->GetTransport() != NXNetTransport::Local ? peerKey : std::string();
    // The session's last lines (a failed receive, an unknown message) are
    // written when it ends, before the session closes.
    struct FlushAtEnd {
        ~FlushAtEnd() { EvDebug::FlushAll(); }
    } flushAtEnd;

    nxsDatabuf_v2* buffer = nullptr;
    unsigned long messageType = 0;
    for (;;) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Waiting for next message to arrive");
        CNMessageBase* request = nullptr;
        CNMessageBase* response = nullptr;
        bool sendOnSession = true;
        bool deliveredElsewhere = false;
        int result = -1;

        if (network.ReceiveMessageAndWait(request, buffer, messageType) != 0)
            break;
        // The login a request presents is checked once in it.
        NXLoginRequestScope requestLogins;
        // A client list holds its memory turn until its answer is sent.
        NxMemoryTurnScope memoryTurns;
        // A TCP peer's request keeps its lines until its peer is identified
        // (a login that held, a session token, a push-install job listing
        // its entry, a client's own credential: each check says so), from
        // which on they are written whole; or else until its outcome, when
        // they are written within the log's caps for its address and for
        // all addresses, whatever the answer.
        EvRequestLogHold requestLines(logCapKey);
        // What changed the domain for such a peer gets one line of its own.
        std::string domainChange;
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "Processing message type 0x%lx, received", messageType);

        switch (messageType) {
        case NXNET_MSG_TYPE_CLIENT_SETUP: {
            // Every request's lines start with its sender, whatever becomes
            // of it, so that a request in the log is tied to its peer.
            log.LogMessageV(kFunction, NX_LOG_INFO, "Client-setup request from %s", session->GetPeerName().c_str());
            NXRequestPeer peer;
            peer.address = peerAddress;
            peer.confidential = session->IsConfidential();
            result = NXProcessClientSetupRequest(request, &response, peer);
            using NXInstallManager::ClientSetup;
            auto* setup =
                request && request->getTagID() == ClientSetup::classId ? static_cast<ClientSetup*>(request) : nullptr;
            auto* answer = response && response->getTagID() == ClientSetup::classId
                               ? static_cast<ClientSetup*>(response)
                               : nullptr;
            logRefusal(log, "client-setup request", answer, ClientSetup::error, session->GetPeerName());
            if (setup && answer && answer->getint64(ClientSetup::xmlRequestId) <= 0 && requestLines.PeerUnidentified())
                domainChange = NXDomainChangeLine(session->GetPeerName(), setup, answer);
            // Pushed after its lines are made: a push that waits for its
            // next attempt lets the answer go.
            std::string pushAddress;
            if (setup && answer && XmlUtils::IsAsyncRequest(setup) && NXPushAddressFor(peer, pushAddress)) {
                deliveredElsewhere = NXPushAnsweredResponse(answer, pushAddress);
            }
            break;
        }
        case NXNET_MSG_TYPE_SERVER_QUERY:
            log.LogMessageV(kFunction, NX_LOG_INFO, "Server query from %s", session->GetPeerName().c_str());
            result = ProcessServerQueryRequestOnHN(request, &response);
            if (response && response->getTagID() == NXInstallManager::KelServerQueryResponse::classId)
                logRefusal(log, "server query", response, NXInstallManager::KelServerQueryResponse::error,
                           session->GetPeerName());
            break;
        case NXNET_MSG_TYPE_DISCONNECT: {
            sendOnSession = false;
            bool disconnected = false;
            network.GetSessionPtr()->ReplyDisconnect(120, disconnected);
            break;
        }
        case NXNET_MSG_TYPE_FILE_UPLOAD:
            result = buffer ? ReceiveFileFromClient(session, buffer->getDataBuffer()) : -1;
            break;
        default:
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Unknown message 0x%lx received.", messageType);
            // What the message brought is released before the session ends.
            if (request)
                FreeMessageObject(request);
            else
                network.FreeMessage(static_cast<int>(messageType), buffer);
            return;
        }
        (void)result;

        if (!deliveredElsewhere)
            log.LogMessage(kFunction, NX_LOG_DEBUG, "Request processed, sending the response back to the client.");
        requestLines.Settle();
        // Outside the caps: who changed the domain is kept whatever else of
        // the request was left out.
        if (!domainChange.empty())
            log.LogMessage(kFunction, NX_LOG_INFO, domainChange);
        // The request's log lines are written before its response goes out:
        // a peer that has seen the response finds them in the log.
        EvDebug::FlushAll();
        if (!deliveredElsewhere && response && sendOnSession)
            network.SendMessage(*response, nullptr, 0);

        if (!request) {
            network.FreeMessage(static_cast<int>(messageType), buffer);
        } else if (request == response) {
            FreeMessageObject(request);
        } else {
            FreeMessageObject(request);
            FreeMessageObject(response);
        }
    }
}
