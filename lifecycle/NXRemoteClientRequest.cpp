// Sending a client-setup request's entries to their clients, each on a session
// of its own, and merging the answers into one response.
#include "lifecycle/NXRemoteClientRequest.h"
#include "include/NXInstallManagerApi.h"

#include <strings.h>

#include <memory>
#include <string>
#include <utility>

#include "foundation/NXInstallLog.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/net/NXNetFrame.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;

constexpr const char* kFunction = "SendNXInstallRequestToClient";

// Puts the process-wide installation focus back as it was when the call
// began, on every path.
class FocusRestore {
public:
    // The value is read when the object is built, so it must be constructed before the first
    // setFocus call of the function it guards.
    FocusRestore() : m_focus(NXPI_Focus::getFocusOverride()) {}
    ~FocusRestore() { NXPI_Focus::setFocus(m_focus); }
    FocusRestore(const FocusRestore&) = delete;
    FocusRestore& operator=(const FocusRestore&) = delete;

private:
    // Held as a string of its own, so later focus changes during the call do not alter what is put
    // back.
    std::string m_focus;
};

// Letter case is ignored but nothing else is normalised: "NodeA" equals "nodea", while "nodea" and
// "nodea.domain" differ. Two empty strings count as equal, so callers must rule out an empty name
// before they rely on a match.
bool sameText(const std::string& a, const std::string& b)
{
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Walks from the entry through its client info and client record down to the entity, and gives
// null as soon as one level is absent. A non-null result therefore proves that all the levels
// above it exist, which the send loop relies on. The pointer refers into the entry and is valid
// only as long as the entry is.
const ClientEntity* entityOf(const CNMessageBase& entry)
{
    const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
    const CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
    const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
    return static_cast<const ClientEntity*>(entity);
}

// Whether the answer describes the client that was asked: every entry it
// carries names that client, by its client name (by its host name when the
// request gave no client name, and always for a dock, whose client has no
// name in this domain yet). An answer without entries describes no other
// client.
bool describesAskedClient(const CNMessageBase& answer, const ClientEntity& asked, bool dock)
{
    const CNMessageList* entries = answer.getlistobject(ClientSetup::clients);
    if (!entries)
        return true;
    const std::string& askedName = asked.getstring(ClientEntity::clientName);
    const std::string& askedHost = asked.getstring(ClientEntity::hostName);
    // One rule is fixed for the whole answer. For a request with client name "c1" and host "h1",
    // an entry named "C1" on another host passes; the same entry in a dock is compared by host and
    // fails.
    const bool byName = !dock && !askedName.empty();
    for (const CNMessageBase& entry : *entries) {
        const ClientEntity* entity = entityOf(entry);
        // An entry without an entity cannot be tied to the asked client, so it rejects the whole
        // answer rather than being skipped.
        if (!entity)
            return false;
        if (byName ? !sameText(entity->getstring(ClientEntity::clientName), askedName)
                   : !sameText(entity->getstring(ClientEntity::hostName), askedHost))
            return false;
    }
    return true;
}

// The answer of a client that failed: an empty client-setup message with the
// failure entry of the asked client and the same error as request-level
// error.
std::unique_ptr<ClientSetup> failureAnswer(const ClientEntity& asked, const CNMessageList& physicalNodes, long code,
                                           const std::string& text)
{
    auto answer = std::make_unique<ClientSetup>();
    answer->setXmlWriteFlag(true);
    // One error object serves both places below: inside the client's entry, where it tells which
    // client failed, and at the top of the answer, where the send loop looks for a non-zero code.
    KELError error;
    error.setint64(KELError::errorLevel, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    error.setint64(KELError::errorCode, code);
    if (!text.empty())
        error.setstring(KELError::errorString, text);
    ClientsComposition failed;
    auto* info = failed.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    // Passing true creates the missing level, so the entry gets the same nesting that entityOf
    // walks, and the merge can handle it like an entry a client sent.
    auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
    client->setObjectAccessor(App::Client::clientEntity, asked);
    // The list is filled only for cluster group operations; for the others it is empty and the
    // field stays unset.
    if (!physicalNodes.empty())
        info->setlistobject(App::ClientInfo::physicalClients, physicalNodes);
    failed.setObjectAccessor(ClientsComposition::error, error);
    answer->getlistobject(ClientSetup::clients, true)->push_back(failed);
    answer->setObjectAccessor(ClientSetup::error, error);
    return answer;
}

} // namespace

// Sends each entry to its client in turn and collects the answers in one new message. A return of
// 0 means the list was worked through, not that each client succeeded: that is told by the error
// code in the response. NX_REMOTE_REQUEST_INVALID means the request was refused, possibly part way
// through the list. Once `response` is known to be non-null it receives a message on every path,
// refusals included, and no pointer to it is kept here, so the caller has to free it.
extern "C" NX_EXPORT int SendNXInstallRequestToClient(void* requestObject, CNMessageBase** response,
                                                      bool bypassFirewall)
{
    NXKelLog log;
    // Must come before any setFocus below; its destructor then covers the early returns as well as
    // the normal end.
    const FocusRestore focusRestore;
    log.LogMessage(kFunction, NX_LOG_DEBUG, "Got a request to get remote client configuration");
    if (!response)
        return NX_REMOTE_REQUEST_INVALID;
    CNMessageBase::Initialize();
    // Handed out before the request is checked, so a refused request still leaves the caller with
    // a valid, possibly empty, message.
    auto* merged = new ClientSetup();
    merged->setXmlWriteFlag(true);
    *response = merged;

    auto* base = static_cast<CNMessageBase*>(requestObject);
    // The tag is compared before the downcast, because the argument arrives as an untyped pointer.
    // Null or another message class yields a null request, which is refused further down; the
    // checks in between therefore test for null first.
    ClientSetup* request = base && base->getTagID() == ClientSetup::classId ? static_cast<ClientSetup*>(base) : nullptr;
    // Only requests made on this Hubnode go on to clients: a remote peer
    // never chooses which host this Hubnode connects to, nor the instance
    // this process works under.
    if (request && request->getOrigin() == CNMessageOrigin::RemotePeer) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "A request from a remote peer is not sent on to clients");
        return NX_REMOTE_REQUEST_INVALID;
    }
    if (request && request->isSet(ClientSetup::instanceName)) {
        const std::string& instance = request->getstring(ClientSetup::instanceName);
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "Given given is %s", instance.c_str());
        NXPI_Focus::setFocus(instance);
        log.InitializeLogger();
    }
    // The logging call doubles as a check: a non-zero result from LogXML refuses the request. The
    // null test must stand first, since it keeps a null request from being logged.
    if (!request || log.LogXML(kFunction, request, NX_LOG_DEBUG_FINE, NX_XML_PLAIN) != 0) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to process request due to invalid XML format");
        return NX_REMOTE_REQUEST_INVALID;
    }
    if (!request->isSet(ClientSetup::operationType)) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Operation type is missing from the given XML blob");
        return NX_REMOTE_REQUEST_INVALID;
    }
    const std::int64_t operation = request->getint64(ClientSetup::operationType);
    // Set on the caller's own request, and before the copy is taken, so each outgoing message
    // carries the flag too.
    request->setint64(ClientSetup::remoteClient, 1);
    // Read from the request and not from the copy made later, because the copy's list is emptied
    // for each entry while this one is still being walked.
    const CNMessageList* entries = std::as_const(*request).getlistobject(ClientSetup::clients);
    if (!entries) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Client composition is missing in XML");
        return NX_REMOTE_REQUEST_INVALID;
    }
    if (entries->empty()) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Client list is NULL in XML");
        return NX_REMOTE_REQUEST_INVALID;
    }

    const bool clusterGroup = operation == NXInstallManager::CONFIGURE_CLUSTER_GROUP ||
                              operation == NXInstallManager::DECONFIGURE_CLUSTER_GROUP;
    const bool dock = operation == NXInstallManager::DOCK_CLIENT;
    // The network object is given this object's address, and the loop refills it in place for each
    // entry. It must therefore stay the same object, declared before the network that uses it.
    NXInstallConnectionInfo connection;
    connection.SetconnectToClientDefaults();
    NXInstallNetwork network(&connection, static_cast<unsigned long>(request->getint64(ClientSetup::localeId)));
    network.SetCalledByInstaller(!clusterGroup);
    network.SetBypassFirewall(bypassFirewall);
    // A client told to register with another Hubnode passes the login it is
    // given on to that Hubnode, which cannot read this one's stored form:
    // it goes in transport form, over an encrypted session only.
    network.SetHandOnLogins(operation == NXInstallManager::REGISTER_TO_NEW_ORBIS);

    // The copy supplies the request-level fields, such as the operation type, for each message
    // sent, while its client list is replaced per entry. The request itself keeps its full list.
    auto copy = std::make_unique<ClientSetup>(*request);
    copy->setXmlWriteFlag(true);
    // Once set it stays set, so a later client that succeeds does not hide an earlier failure.
    bool failed = false;
    CNMessageList physicalNodes(ClientEntity::classDef());

    for (std::size_t index = 0; index < entries->size(); ++index) {
        const CNMessageBase& entry = (*entries)[index];
        const ClientEntity* asked = entityOf(entry);
        // An entry without a host name ends the call at once. With three entries of which the
        // second lacks one, the first has already been sent and its answer is in the response, the
        // third is never sent, and the final error code is not written.
        if (!asked || !asked->isSet(ClientEntity::hostName) || asked->getstring(ClientEntity::hostName).empty()) {
            log.LogMessage(kFunction, NX_LOG_ERROR, "Client information is missing in XML");
            return NX_REMOTE_REQUEST_INVALID;
        }
        // A skipped entry leaves no trace in the response. A dock request made up only of such
        // entries returns 0 with error code 0 and no client list.
        if (dock && entry.isSet(ClientsComposition::failoverHubnode)) {
            log.LogMessage(kFunction, NX_LOG_INFO, "No need to send response for dummy HN client");
            continue;
        }
        // No null checks are needed on these two levels: `asked` was found through them, so both
        // exist.
        const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
        const CNMessageBase* client = info->getObjectAccessor(App::ClientInfo::client);
        const CNMessageList* nodes = info->getlistobject(App::ClientInfo::physicalClients);
        // Only the first physical node is ever used as the address; further nodes are merely
        // carried along.
        const ClientEntity* firstNode =
            nodes && !nodes->empty() ? static_cast<const ClientEntity*>(&(*nodes)[0]) : nullptr;
        const bool nodeHasHost = firstNode && !firstNode->getstring(ClientEntity::hostName).empty();

        // Each entry starts from the defaults: nothing of the entry before
        // it reaches this client.
        connection = NXInstallConnectionInfo();
        connection.SetconnectToClientDefaults();
        if (clusterGroup) {
            // A cluster group has to be configured through a physical node, so there is no falling
            // back to the host name of the asked client here.
            if (!nodeHasHost) {
                log.LogMessage(kFunction, NX_LOG_ERROR, "Physical Client information is missing in request message");
                return NX_REMOTE_REQUEST_INVALID;
            }
            // Kept for a possible failure entry; each cluster group entry replaces the list, so
            // nodes of the previous one do not remain.
            physicalNodes = *nodes;
            connection.hostName = firstNode->getstring(ClientEntity::hostName);
            if (!firstNode->getstring(ClientEntity::clientName).empty())
                connection.clientName = firstNode->getstring(ClientEntity::clientName);
            std::string instance;
            ClientProperties(static_cast<unsigned long>(firstNode->getint64(ClientEntity::clientId)))
                .getPelorusInstanceName(instance, nullptr);
            // The instance recorded for the node goes both into the outgoing message and into this
            // process's focus. The copy is reused between entries, but the operation is the same
            // for all of them, so each one overwrites the value before its send.
            copy->setstring(ClientSetup::instanceName, instance);
            NXPI_Focus::setFocus(instance);
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Configuring cluster group on the physical node %s (on %s)",
                            connection.hostName.c_str(), instance.c_str());
        } else if (operation == NXInstallManager::UPDATE_REMOTE_CLIENT && nodeHasHost) {
            log.LogMessage(kFunction, NX_LOG_DEBUG,
                           "Reading Physical Client information from VM_PM_Association in request message");
            // Only the connection goes to the physical node; the entry sent still describes the
            // asked client, and the answer is checked against that client. Without a node host
            // name the branch below connects to the client directly.
            connection.hostName = firstNode->getstring(ClientEntity::hostName);
            if (!firstNode->getstring(ClientEntity::clientName).empty())
                connection.clientName = firstNode->getstring(ClientEntity::clientName);
        } else {
            connection.hostName = asked->getstring(ClientEntity::hostName);
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Processing client %s", connection.hostName.c_str());
            if (asked->isSet(ClientEntity::clientName))
                connection.clientName = asked->getstring(ClientEntity::clientName);
        }
        // Unset, zero and negative ports keep the default. The test comes before the cast because
        // -1 would turn into a huge unsigned number.
        if (client->isSet(App::Client::nxdPort) && client->getint64(App::Client::nxdPort) > 0)
            connection.nxdPort = static_cast<unsigned long>(client->getint64(App::Client::nxdPort));
        if (client->isSet(App::Client::evmgrcPort) && client->getint64(App::Client::evmgrcPort) > 0)
            connection.evmgrcPort = static_cast<unsigned long>(client->getint64(App::Client::evmgrcPort));

        // Each message carries exactly one entry, so a client does not receive the entries of the
        // others: three entries make three sends.
        CNMessageList* outgoing = copy->getlistobject(ClientSetup::clients, true);
        outgoing->clear();
        outgoing->push_back(entry);
        CNMessageBase* received = nullptr;
        const int sent = network.SendAndReceiveXMLObject(*copy, received, NXNET_MSG_TYPE_CLIENT_SETUP);
        // Ownership is taken before the result is looked at, since a failed exchange may still
        // have left a partial answer to be freed.
        std::unique_ptr<CNMessageBase> answer(received);
        if (sent != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to send/receive data over network to client %s",
                            connection.hostName.c_str());
            const long sessionError = network.GetLastNXSessionError();
            // A session error of 0 is replaced by -1, without text, so that a failed send always
            // carries a non-zero code and is counted as failed below.
            std::unique_ptr<ClientSetup> failure =
                failureAnswer(*asked, physicalNodes, sessionError != 0 ? sessionError : -1,
                              sessionError != 0 ? network.GetLastNXSessionErrorString() : std::string());
            // Entries the client already answered with stay, ahead of the
            // failure entry, when they describe the client asked.
            if (answer && answer->getTagID() == ClientSetup::classId && answer->getlistobject(ClientSetup::clients) &&
                describesAskedClient(*answer, *asked, dock)) {
                // Index 0 is safe because failureAnswer adds exactly one entry.
                answer->getlistobject(ClientSetup::clients, false)
                    ->push_back((*failure->getlistobject(ClientSetup::clients))[0]);
                // Replaces whatever request-level error the partial answer had, so that the failed
                // send decides the outcome for this client.
                answer->setObjectAccessor(ClientSetup::error,
                                          *std::as_const(*failure).getObjectAccessor(ClientSetup::error));
            } else {
                answer = std::move(failure);
            }
        } else if (!describesAskedClient(*answer, *asked, dock)) {
            // The client that answered is not the one asked: nothing of its
            // answer is taken.
            log.LogMessageV(kFunction, NX_LOG_ERROR, "The answer from %s does not describe the client asked",
                            connection.hostName.c_str());
            answer = failureAnswer(*asked, physicalNodes, -1,
                                   "The answer from " + connection.hostName + " describes another client");
        }

        // This covers both the errors built here and those a client reports in an answer that
        // arrived intact. An absent error, an unset code and a code of 0 all count as success.
        const CNMessageBase* error = std::as_const(*answer).getObjectAccessor(ClientSetup::error);
        if (error && error->isSet(KELError::errorCode) && error->getint64(KELError::errorCode) != 0) {
            failed = true;
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Get client configuration failed for %s",
                            connection.hostName.c_str());
        }
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "Processed client %s", connection.hostName.c_str());

        if (CNMessageList* answered = answer->getlistobject(ClientSetup::clients, false)) {
            CNMessageList* into = merged->getlistobject(ClientSetup::clients, true);
            for (CNMessageBase& item : *answered) {
                // The response names clients by this Hubnode's ids.
                if (asked->isSet(ClientEntity::clientId)) {
                    // The id in the answer is overwritten before the entry is merged: if the
                    // client calls itself 2 and the request says 57, the response says 57. Missing
                    // levels are created on the way. When the request gave no id, the entry keeps
                    // the one it came with.
                    auto* itemInfo = item.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
                    auto* record = itemInfo->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
                    record->getObjectAccessor<ClientEntity>(App::Client::clientEntity, true)
                        ->setint64(ClientEntity::clientId, asked->getint64(ClientEntity::clientId));
                }
                into->push_back(item);
            }
        }
    }

    // One failure is enough for -1. With three clients and the second unreachable, the response
    // holds the answers of the first and third plus a failure entry for the second, its error code
    // is -1, and the function still returns 0.
    merged->getObjectAccessor<KELError>(ClientSetup::error, true)->setint64(KELError::errorCode, failed ? -1 : 0);
    log.LogMessage(kFunction, NX_LOG_DEBUG, "Successfully sent/received data");
    return 0;
}
