#pragma once
// The install protocol on a session: messages in, messages out.
//
// A frame whose type is the class id of a registered message class carries
// that message as XML text; it is handed out parsed, carrying the session's
// origin (CNxNetwork::GetOrigin). A frame of any other type (the session
// layer's disconnect and file-upload messages, or a type nobody knows) is
// handed out as its raw bytes.
//
// On a session that the Hubnode serves, the rule on a person's secrets
// (NXTransportPassword::AcceptSecrets) applies to every parsed message: on
// the local socket and on an encrypted TCP session a password in transport
// form is turned into the stored form before the message is handed out; on
// plain TCP a message that carries such a password, a login or a session
// token is refused: a client-setup request is answered with a client-setup
// response that carries only the request-level error (code -1, level 2, the
// text NX_TRANSPORT_PASSWORD_REFUSED or NX_LOGIN_REFUSED), a message of
// another class gets no answer, and the session ends either way. A password
// that cannot be stored (no domain key) is refused the same way, on either
// transport.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/message/CNMessageBase.h"
#include "platform/net/CNxNetwork.h"
#include "platform/net/NXInstallConnectionInfo.h"
#include "platform/net/NXTransportPassword.h"

// Fault-injection name of SendAndReceiveXMLObject: when armed, the call
// fails with the armed code after the answer arrived, and still hands the
// answer back in `reply` (as a session layer may on a late failure).
#define NXNET_OP_SEND_AND_RECEIVE "NXInstallNetwork::SendAndReceiveXMLObject"

// The bytes of a received message that is not parsed into a message object.
// The bytes are wiped when the buffer goes.
class nxsDatabuf_v2 {
public:
    explicit nxsDatabuf_v2(std::string bytes) : m_bytes(std::move(bytes)) {}
    ~nxsDatabuf_v2();
    nxsDatabuf_v2(const nxsDatabuf_v2&) = delete;
    nxsDatabuf_v2& operator=(const nxsDatabuf_v2&) = delete;

    char* getDataBuffer() { return m_bytes.data(); }
    const char* getDataBuffer() const { return m_bytes.data(); }
    std::size_t getDataLength() const { return m_bytes.size(); }

private:
    std::string m_bytes;
};

class NXInstallNetwork {
public:
    // The defaults of the "Session" settings of the connections this class
    // opens to clients, in seconds: the host's key table shows these same
    // constants. The longest a pushed response waits for the client's
    // answer is bounded whatever the answer time-out says, so that a client
    // that accepts and never answers holds the push's worker no longer;
    // requests to clients wait longer, as a client may take a while to carry
    // one out.
    static constexpr unsigned long kDefaultAsyncConnectSeconds = 30;
    static constexpr unsigned long kDefaultAsyncAnswerSeconds = 60;
    static constexpr unsigned long kDefaultPushAnswerDeadlineSeconds = 10;
    static constexpr unsigned long kDefaultClientConnectSeconds = 30;
    static constexpr unsigned long kDefaultClientAnswerSeconds = 300;
    // 0: requests to clients are encrypted.
    static constexpr unsigned long kDefaultPlainClientSessions = 0;
    // What SendInstallResponseToClient gives for a response over the answer
    // limit.
    static constexpr int kPushOverAnswerLimit = -2;

    // Serves `session`, which stays the caller's. The second argument, a
    // locale id, is taken for the callers that pass one: the session layer's
    // own texts are not localized.
    NXInstallNetwork(CNxNetwork* session, unsigned long localeId);
    ~NXInstallNetwork();
    NXInstallNetwork(const NXInstallNetwork&) = delete;
    NXInstallNetwork& operator=(const NXInstallNetwork&) = delete;

    void SetConnectionInfo(const NXInstallConnectionInfo& info) { m_connectionInfo = info; }

    // Waits for the next message. 0 when one came: `message` is the parsed
    // message (the caller frees it with FreeMessageObject) and `buffer` null,
    // or `message` is null and `buffer` holds the raw bytes, owned by this
    // object until FreeMessage or the next receive; `type` is the frame's
    // type. Non-zero (an NXNetResult) when the session can deliver no more
    // messages; the outputs are then left as they were.
    int ReceiveMessageAndWait(CNMessageBase*& message, nxsDatabuf_v2*& buffer, unsigned long& type);

    // The messages received on this session are the service's own text (its
    // answers read by its client tool, a response it pushed): they are read
    // under limits sized from their length (CNOwnTextDecodeOptions) instead
    // of the limits on what peers send. The frame size still bounds them.
    void ReadOwnOutput(bool own) { m_ownOutput = own; }

    // Sends `message` as XML text under `type`, or under the message's class
    // id when `type` is 0. With a `buffer`, its bytes are sent under `type`
    // instead of the message. 0 on success, else an NXNetResult. A
    // client-setup message whose text is over the session's answer limit
    // (NXNetLimits::maxAnswerSize) is not sent: the log says why, and a
    // client-setup answer whose error says so goes in its place; the session
    // goes on.
    int SendMessage(CNMessageBase& message, nxsDatabuf_v2* buffer, unsigned long type);

    // Releases the buffer of the last received message. 0, or -1 when
    // `buffer` is not that buffer (nothing is released then).
    int FreeMessage(int type, nxsDatabuf_v2* buffer);

    CNxNetwork* GetSessionPtr() const { return m_session; }

    // ---- Responses the Hubnode pushes to clients
    // Without a session: for the connections this object opens itself.
    NXInstallNetwork(const NXInstallConnectionInfo& info, unsigned long localeId);
    // Delivers `response` (a client-setup response) to the client its first
    // entry names, by client id or else by client name. Only a known,
    // undeleted client is reached, and only at the host name and
    // communication-service port recorded for it (at the connection info's
    // push address instead of the host name, when it has one: the address
    // of the requester the response answers; else at the address the client
    // is bound to, when it is bound): an address the response itself
    // carries is never used. The session is encrypted as every session to a
    // client is (see SendAndReceiveXMLObject): TLS under the domain's
    // authority, the client's certificate checked against its recorded host
    // name, or plain TCP to loopback addresses only under
    // "Session"/"nPlainClientSessions" = 1. The connection and its TLS
    // handshake are made
    // within "Session"/"nAsyncConnectTimeoutSeconds" (default 30) and the
    // client's answer (any frame) is awaited for
    // "Session"/"nAsyncAnswerTimeoutSeconds" (default 60), but never longer
    // than "Session"/"nPushAnswerDeadlineSeconds" (default 10). 1 when the
    // client answered; -1 when it took the connection and the response but
    // did not answer in time (trying again would only hold the caller as
    // long again); kPushOverAnswerLimit when the response is over the answer
    // limit ("Network"/"nMaxAnswerSize": it is not sent, nor would it be at
    // any attempt); else 0 (at once while pushes are stopped; also when the
    // session could not be made, TLS included: the reason is in the network
    // log).
    int SendInstallResponseToClient(CNMessageBase* response);

    // ---- Requests the Hubnode sends to clients
    // Without a session, over `connection` (stays the caller's and must
    // outlive this object): each SendAndReceiveXMLObject reads it anew, so a
    // caller may point it at another client between two sends.
    NXInstallNetwork(NXInstallConnectionInfo* connection, unsigned long localeId);
    // Options of the requests sent: whether they go on an installer's
    // behalf, and whether the client's firewall settings are to be left
    // aside. They are kept with the object; frames of protocol version 1
    // carry no options, so they do not travel.
    void SetCalledByInstaller(bool calledByInstaller) { m_calledByInstaller = calledByInstaller; }
    void SetBypassFirewall(bool bypassFirewall) { m_bypassFirewall = bypassFirewall; }
    // Whether SendAndReceiveXMLObject hands the request's logins on in
    // transport form (a request that tells a client to register with
    // another Hubnode): only over an encrypted session, where the client
    // passes them on to that Hubnode, which stores them under its own key.
    // Over any other session they go in their stored form.
    void SetHandOnLogins(bool handOn) { m_handOnLogins = handOn; }
    // Opens a session to the connection's host at its communication-service
    // port (8400 when it has none) — or, for a recorded client (by the
    // connection's client name, else its host name) bound to the address it
    // registered from (NXClientPushAddress.h), to that
    // address only — sends `request` under `messageType` (its
    // class id when 0) and waits for the client's answer, a message of the
    // request's class. 0 with `reply` (the caller frees it) when it came;
    // else an NXNetResult, `reply` null, and GetLastNXSessionError and
    // GetLastNXSessionErrorString tell what failed.
    //
    //   [Session]
    //   nClientConnectTimeoutSeconds  the connection (and the sending of the
    //                                 request) within; default 30
    //   nClientAnswerTimeoutSeconds   the client's answer within; default 300
    //   nPlainClientSessions          1: plain TCP, to loopback addresses
    //                                 only; default 0: TLS, the client's
    //                                 certificate verified against the
    //                                 domain's CA certificate file
    //                                 (<certificate directory>/domain-ca.pem)
    //                                 and the host name as the connection
    //                                 gives it
    //
    // Time-outs above 3600 seconds are taken as 3600. While pushes are
    // stopped (StopPushes) the call fails at once, and a stop ends a call
    // under way.
    int SendAndReceiveXMLObject(CNMessageBase& request, CNMessageBase*& reply, unsigned long messageType);
    // Asks the client, on a session opened as SendAndReceiveXMLObject opens
    // it, for the file `fileName` (a plain file name) and stores what the
    // client uploads (NXNetFileTransfer.h) in `directory` under that name,
    // never under a name the client gives it; an existing file is not
    // overwritten (the file then takes the next free suffix, and `fileName`
    // the name it was stored under). The client's answer is awaited for the
    // answer time-out, and a file larger than the largest frame is refused.
    // 0 when the file was stored; else an NXNetResult, and
    // GetLastNXSessionError and GetLastNXSessionErrorString tell what failed.
    int ReceiveFile(std::string directory, std::string& fileName);

    // The numeric address (without port) of the remote peer of the served
    // session: "192.0.2.1", "::1". Empty on the local socket, without a
    // session, and for a session this side opened.
    std::string GetPeerAddress() const;

    // ---- Stopping the pushes (the host's stop)
    // Ends every push in progress at once (a connection being opened, the
    // response being sent, the client's answer awaited: the push fails) and
    // makes every later push fail at once, until ResumePushes.
    static void StopPushes();
    // A stop begins: every pause between two attempts of a push ends at
    // once and none begins any more (PauseBetweenPushes returns false), so a
    // push that only waits for its next attempt is given up (and queued)
    // without waiting for StopPushes; pushes connecting or sending go on
    // until StopPushes.
    static void EndPushPauses();
    // Whether pauses have ended (EndPushPauses or StopPushes).
    static bool PushPausesEnded();
    // Lets pushes run again, and pause (a new start in the same process).
    static void ResumePushes();
    static bool PushesStopped();
    // Waits `milliseconds` between two attempts of a push; cut short when
    // pushes are stopped or pauses ended meanwhile. False then. With
    // `woken`, the wait also ends once `woken` holds when WakePushPauses is
    // called; it is read under the pauses' own lock, so it may read atomics
    // only.
    static bool PauseBetweenPushes(unsigned int milliseconds, const std::function<bool()>& woken = {});
    // Has every pause with a `woken` look at it again.
    static void WakePushPauses();

    // The failure that ended the session (an NXNetResult, 0 while it lasts)
    // and its text; without a session, the failure of the last
    // SendAndReceiveXMLObject (0 when it succeeded or none was made).
    long GetLastNXSessionError() const;
    std::string GetLastNXSessionErrorString() const;

private:
    // Applies the rule on a person's secrets to a received message; NXNET_OK
    // when the message may be handed out.
    int acceptPasswords(CNMessageBase& message);
    // Checks a received file-upload record (NXNetFileTransfer.h) and the
    // size of the credential after it, and clears what only the serving side
    // sets; NXNET_OK, or the session fails.
    int checkFileTransferRecord(std::string& payload);
    // Answers a refused client-setup request with its error and ends the
    // session with NXNET_REFUSED.
    int refuse(const CNMessageBase& message, const std::string& why);

    // Records the failure of a request to a client; returns `result`.
    int failOutbound(int result, std::string why);

    CNxNetwork* m_session;
    NXInstallConnectionInfo m_connectionInfo;
    NXInstallConnectionInfo* m_connection = nullptr;
    bool m_calledByInstaller = false;
    bool m_ownOutput = false;
    bool m_bypassFirewall = false;
    bool m_handOnLogins = false;
    int m_outboundError = 0;
    std::string m_outboundErrorText;
    // The client side's TLS context, made at the first encrypted request.
    std::shared_ptr<const NXNetTlsContext> m_clientTls;
    std::unique_ptr<nxsDatabuf_v2> m_buffer;
};

// Destroys a message object handed out by ReceiveMessageAndWait or made by
// the library; null is allowed.
void FreeMessageObject(CNMessageBase* message);
