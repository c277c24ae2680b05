// A formed cluster-group request run on the Hubnode and then on each physical
// node, the failures of each side kept apart, the group's active node recorded.
#include "cluster/NXClusterGroupPush.h"

#include <strings.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "cluster/NXClusterGroupFill.h"
#include "cluster/NXClusterGroupPending.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallXmlUtils.h"
#include "include/NXInstallManagerApi.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXClientGroup.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBtran.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvLocText.h"
#include "platform/message/AppMessages.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;
using NXInstallManager::KELError;
using NXInstallManager::PackageInformation;
using NxEntities::ClientEntity;
using Entries = std::vector<ClientsComposition>;

constexpr int kHubnodeBuiltRequest = 0x200000;
// Global parameter read once the nodes have answered. A stored 0 turns the client-group
// association off; another value, or a failed read, leaves it on.
constexpr const char* kAutomaticClientGroup = "Veritas Cluster Automatic Client Group";

// The entity of the cluster-group client itself, not of a physical node. The pointer leads into
// `entry`, so it must not outlive it, and it is null as soon as one link of the chain is missing.
const CNMessageBase* groupEntityOf(const CNMessageBase& entry)
{
    const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
    const CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
    return client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
}

std::string groupNameOf(const CNMessageBase& entry)
{
    const CNMessageBase* entity = groupEntityOf(entry);
    return entity ? entity->getstring(ClientEntity::clientName) : std::string();
}

// Only element 0 is looked at because an entry stands for one node: a group with two nodes is two
// entries that share the group name and differ in this element.
const CNMessageBase* firstNodeOf(const CNMessageBase& entry)
{
    const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
    const CNMessageList* nodes = info ? info->getlistobject(App::ClientInfo::physicalClients) : nullptr;
    return nodes && !nodes->empty() ? &(*nodes)[0] : nullptr;
}

bool sameText(const std::string& a, const std::string& b)
{
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Whether `reply` answers `asked`: it names the same group and, when it names
// its node (by client name or host name), the same node.
bool answers(const CNMessageBase& reply, const CNMessageBase& asked)
{
    const std::string group = groupNameOf(asked);
    if (group.empty() || !sameText(groupNameOf(reply), group))
        return false;
    const CNMessageBase* askedNode = firstNodeOf(asked);
    const CNMessageBase* replyNode = firstNodeOf(reply);
    if (!askedNode || !replyNode)
        return true;
    // The first field that both sides fill decides, and later fields are not consulted. If both
    // have a client name and these differ, the answer is no even when the host names agree; if the
    // reply carries only a host name, the host names are compared.
    for (const auto field : {ClientEntity::clientName, ClientEntity::hostName}) {
        const std::string& mine = askedNode->getstring(field);
        const std::string& theirs = replyNode->getstring(field);
        if (!mine.empty() && !theirs.empty())
            return sameText(mine, theirs);
    }
    return true;
}

// For each entry asked, the index of its reply among `replies` (each reply
// answers one entry at most), or npos.
std::vector<std::size_t> pairReplies(const CNMessageList& asked, const CNMessageList* replies)
{
    // Entries are served in order and each takes the first free reply that answers it. Asked G/n1,
    // G/n2 with replies G/n2, G/n1 gives pairs {1, 0}. A reply that names no node goes to the
    // first entry of its group still without one.
    std::vector<std::size_t> pairs(asked.size(), std::string::npos);
    if (!replies)
        return pairs;
    std::vector<bool> used(replies->size(), false);
    for (std::size_t i = 0; i < asked.size(); ++i)
        for (std::size_t j = 0; j < replies->size(); ++j)
            if (!used[j] && answers((*replies)[j], asked[i])) {
                // Claiming the reply keeps two entries of the same group from sharing it. Without
                // this, one reply without a node name would count as the answer of every node of
                // the group.
                used[j] = true;
                pairs[i] = j;
                break;
            }
    return pairs;
}

int localeOf(const ClientSetup& message)
{
    return static_cast<int>(message.getint64(ClientSetup::localeId));
}

// The failure entry of `asked` with an error of level 2.
ClientsComposition failureFor(const CNMessageBase& asked, std::int64_t code, const std::string& text)
{
    ClientsComposition failed;
    failed.setXmlWriteFlag(true);
    // The client information of the asked entry is copied so that the failure still tells which
    // group and node it belongs to.
    if (const CNMessageBase* info = asked.getObjectAccessor(ClientsComposition::clientInfo))
        failed.setObjectAccessor(ClientsComposition::clientInfo, *info);
    auto* error = failed.getObjectAccessor<KELError>(ClientsComposition::error, true);
    error->setint64(KELError::errorCode, code);
    error->setint64(KELError::errorLevel, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    if (!text.empty())
        error->setstring(KELError::errorString, text);
    return failed;
}

// Falls back to the host name when the client name is empty; the result is empty when the entry
// has no node or the node has neither name. Used for log and error texts, not for matching.
std::string nodeNameOf(const CNMessageBase& entry)
{
    const CNMessageBase* node = firstNodeOf(entry);
    if (!node)
        return std::string();
    const std::string& name = node->getstring(ClientEntity::clientName);
    return name.empty() ? node->getstring(ClientEntity::hostName) : name;
}

void setErrorCode(ClientSetup& message, std::int64_t code)
{
    message.getObjectAccessor<KELError>(ClientSetup::error, true)->setint64(KELError::errorCode, code);
}

// A null message or one without a client list counts as 0. PushConfigurationToHN relies on this to
// recognise a refusal of the whole request.
std::size_t entryCount(const ClientSetup* message)
{
    const CNMessageList* entries = message ? std::as_const(*message).getlistobject(ClientSetup::clients) : nullptr;
    return entries ? entries->size() : 0;
}

// Copies the entries in list order, so index i of the result still matches index i of the message.
// Later changes to the copies do not reach the message.
Entries toVector(const ClientSetup& message)
{
    Entries out;
    if (const CNMessageList* entries = message.getlistobject(ClientSetup::clients))
        for (const CNMessageBase& entry : *entries)
            out.push_back(static_cast<const ClientsComposition&>(entry));
    return out;
}

// A reply of the pipeline that is not a client-setup message becomes one
// that says the request was refused.
ClientSetup* asClientSetup(CNMessageBase* reply)
{
    // Takes ownership of `reply`: it is either returned under its real type or deleted. The result
    // is not null and belongs to the caller. The substitute has no client entries, so the Hubnode
    // step reads it as a refusal, and after the node step every asked entry ends up unanswered and
    // thus failed.
    if (reply && reply->getTagID() == ClientSetup::classId)
        return static_cast<ClientSetup*>(reply);
    delete reply;
    auto* refused = new ClientSetup();
    refused->setXmlWriteFlag(true);
    setErrorCode(*refused, -1);
    return refused;
}

// Clears the marks this run made (`marked`) for the nodes whose entries
// are no longer in `request`: the Hubnode did not take them, so nothing of
// theirs waits for a node's confirmation. A mark made by an earlier run
// stays.
void unmarkNodesNotDone(const std::vector<NXClusterGroupNode>& marked, const ClientSetup& request)
{
    // Built from what is left in `request`, so callers must first remove the failed entries from
    // it. With an emptied request nothing remains and all marks in `marked` are cleared.
    std::vector<NXClusterGroupNode> remaining;
    if (const CNMessageList* entries = request.getlistobject(ClientSetup::clients))
        for (const CNMessageBase& entry : *entries) {
            NXClusterGroupNode node;
            if (ClusterGroupNodeOf(entry, node))
                remaining.push_back(node);
        }
    for (const NXClusterGroupNode& node : marked) {
        // The id and the name must both match: the same node may belong to several groups, and the
        // mark of one must not keep that of another alive.
        const bool stays = std::any_of(remaining.begin(), remaining.end(), [&](const NXClusterGroupNode& other) {
            return other.second == node.second && sameText(other.first, node.first);
        });
        if (!stays)
            ClearClusterGroupNodePending(node.first, node.second);
    }
}

} // namespace

// Fills the request, marks its nodes, runs it on the Hubnode, sends what succeeded there to the
// nodes and records their answers. Failed entries move out of `request` into the list of the side
// they failed on, so on return `request` holds only the entries that got through. With
// `preconfigure` it ends after the Hubnode step: no marks, no node traffic, no records. It returns
// the fill's error, -1 for a failed mark, a refusal or a failure of all entries, and otherwise the
// result of the send to the nodes.
int PushClusterConfigurationToHNAndClients(ClientSetup* request, ClientSetup*& response, Entries& failedOnHubnode,
                                           Entries& failedOnNodes, bool preconfigure)
{
    constexpr const char* kFunction = "PushClusterConfigurationToHNAndClients";
    NXKelLog log;
    CNMessageBase::Initialize();
    if (!response) {
        response = new ClientSetup();
        response->setXmlWriteFlag(true);
    }
    if (!request) {
        setErrorCode(*response, -1);
        return -1;
    }
    const auto operation =
        static_cast<NXInstallManager::KELOperationType>(request->getint64(ClientSetup::operationType));
    // Comes first because marking needs the group name and node id of each entry and both pushes
    // send what is filled in here. Its own code, such as -10 for an entry without a node id, is
    // returned, while the response carries -1.
    const int filled = FillMissingInfoForClusterConfigDeConfigRequest(request, operation);
    if (filled != 0) {
        setErrorCode(*response, -1);
        return filled;
    }
    log.LogMessage(kFunction, NX_LOG_INFO, "XML request after filling the missing information");
    log.LogXML(kFunction, request, NX_LOG_INFO, NX_XML_PLAIN);
    failedOnHubnode.clear();
    failedOnNodes.clear();

    // The nodes of a configure or de-configure stay marked until their
    // replies are recorded: a request cut off between the Hubnode's commit
    // and those records, or a node that did not confirm, is sent to them
    // again by the next request for the group.
    std::vector<NXClusterGroupNode> marked;
    const bool deconfigure = operation == NXInstallManager::DECONFIGURE_CLUSTER_GROUP;
    if (!preconfigure && (operation == NXInstallManager::CONFIGURE_CLUSTER_GROUP || deconfigure)) {
        // The marks are committed before the Hubnode is touched. If they cannot be written the run
        // stops here, since a later interruption would leave no trace of which nodes still wait.
        if (const int rc = MarkClusterGroupNodesPending(*request, marked, deconfigure); rc != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Failed to mark the nodes of the request as pending. Error [%d]; nothing is configured.",
                            rc);
            setErrorCode(*response, -1);
            return -1;
        }
    }

    // The Hubnode step works on a copy because it rewrites the operation type, the request type
    // and the flags and may set entries aside. The nodes must get the request with its
    // cluster-group operation intact.
    auto hubnodeRequest = std::make_unique<ClientSetup>(*request);
    hubnodeRequest->setXmlWriteFlag(true);
    ClientSetup* hubnodeResponse = nullptr;
    const int refused = PushConfigurationToHN(hubnodeRequest.get(), hubnodeResponse, preconfigure);
    // Takes ownership of the response, while the raw pointer stays in use below because
    // SeparateFailedClients needs a pointer by reference and `done` refers to it.
    std::unique_ptr<ClientSetup> hubnodeOwned(hubnodeResponse);

    if (refused != 0) {
        // Nothing the request asked was done on the Hubnode: no node may be
        // configured for it.
        const CNMessageBase* error = std::as_const(*hubnodeResponse).getObjectAccessor(ClientSetup::error);
        std::int64_t code = error ? error->getint64(KELError::errorCode) : 0;
        std::string text = error ? error->getstring(KELError::errorString) : std::string();
        // A refusal must not look like success: a missing or zero code becomes -1, and a missing
        // text is replaced by the localized refusal message in the request's locale.
        if (code == 0)
            code = -1;
        if (text.empty()) {
            char buffer[1024];
            EvGetLocText(NX_MSG_CLUSTER_HUBNODE_REFUSED, buffer, sizeof buffer,
                         static_cast<unsigned long>(localeOf(*request)));
            text = buffer;
        }
        // Each entry is copied into the failed list before the request is emptied. The emptied
        // request then makes unmarkNodesNotDone clear every mark this run made, so the order of
        // these steps matters.
        if (CNMessageList* entries = request->getlistobject(ClientSetup::clients, false)) {
            for (const CNMessageBase& entry : *entries)
                failedOnHubnode.push_back(failureFor(entry, code, text));
            entries->clear();
        }
        log.LogMessage(kFunction, NX_LOG_ERROR, "The Hubnode refused the request; no node is configured.");
        unmarkNodesNotDone(marked, *request);
        setErrorCode(*response, -1);
        return -1;
    }

    // Counted before the split, which shrinks the request. With three entries sent and three
    // failed the run ends here; with two failed, the remaining one goes on to the nodes.
    const std::size_t sentToHubnode = entryCount(request);
    SeparateFailedClients(request, hubnodeResponse, failedOnHubnode);
    // Must follow the split: the entries still in the request are those the Hubnode accepted, and
    // their marks have to stay until the nodes confirm.
    unmarkNodesNotDone(marked, *request);
    if (sentToHubnode > 0 && failedOnHubnode.size() == sentToHubnode) {
        setErrorCode(*response, -1);
        log.LogMessage(kFunction, NX_LOG_ERROR, "The operation failed for all the clients.");
        return -1;
    }

    int result = 0;
    ClientSetup* done = hubnodeResponse;
    // Declared outside the block because `done` may point to the node response, which is still
    // copied into `response` after the block has ended.
    std::unique_ptr<ClientSetup> nodeOwned;
    if (!preconfigure) {
        ClientSetup* nodeResponse = nullptr;
        // A nonzero result does not stop the run. The replies decide entry by entry which nodes
        // failed, and the result is passed to the caller at the end.
        result = PushConfigurationToClients(request, nodeResponse);
        nodeOwned.reset(nodeResponse);
        const std::size_t sentToNodes = entryCount(request);
        SeparateFailedClients(request, nodeResponse, failedOnNodes);
        // The marks are left in place on this path, because the Hubnode's records have changed
        // without a confirmation from a node.
        if (sentToNodes > 0 && failedOnNodes.size() == sentToNodes) {
            // The Hubnode's step has committed through its own pipeline;
            // only its records were changed.
            log.LogMessage(kFunction, NX_LOG_ERROR,
                           "The operation failed on every node; only the Hubnode's records were changed.");
            setErrorCode(*response, -1);
            return -1;
        }
        // After the split both lists have the same length and order, so asked[i] and replies[i]
        // concern the same node. The two recording functions below depend on this pairing by
        // index.
        Entries asked = toVector(*request);
        Entries replies = toVector(*nodeResponse);
        // What the nodes answered is recorded in one transaction with the
        // clearing of their marks: a node is either recorded and cleared, or
        // still marked for the next request.
        DBtran records;
        records.setHint(DB_HINT_WRITE);
        const int started = records.startTran();
        if (started != 0)
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Failed to start the transaction of the nodes' records. Error [%d]", started);
        int recorded = SetActivePhysicalNodeForClusterGroupClient(&asked, &replies);
        int automatic = 0;
        // Skipped only when the parameter was read and is 0. A failed read leaves `automatic` at 0
        // too, so the return code has to be tested along with it.
        if (NXGlobalParam().get(kAutomaticClientGroup, automatic, nullptr) == 0 && automatic == 0)
            log.LogMessage(kFunction, NX_LOG_DEBUG, "Skipping automatic client group association for cluster clients");
        else if (recorded == 0)
            recorded = SetClientGroupAssociationForClusterGroupClient(&asked, &replies);
        // Marks are cleared only when the transaction is open and both recording steps succeeded;
        // otherwise the nodes stay marked and the next request for the group reaches them again.
        if (started == 0 && recorded == 0 && (operation == NXInstallManager::CONFIGURE_CLUSTER_GROUP || deconfigure)) {
            for (const ClientsComposition& entry : asked) {
                NXClusterGroupNode node;
                if (!ClusterGroupNodeOf(entry, node))
                    continue;
                // `asked` holds only entries whose node answered without failing, so the mark of a
                // failed node is not touched. The first error ends the loop and leads to the
                // rollback below.
                recorded = ClearClusterGroupNodePending(node.first, node.second);
                if (recorded != 0)
                    break;
            }
        }
        if (started == 0) {
            // An error in any recording step rolls back the active node, the client groups and the
            // cleared marks together. The log shows the recording error if there is one, else the
            // code of the commit.
            const int rc = recorded == 0 ? records.commitTran() : records.rollbackTran();
            if (recorded != 0 || rc != 0)
                log.LogMessageV(kFunction, NX_LOG_ERROR,
                                "The records of the nodes' replies were not kept. Error [%d]; the nodes stay pending.",
                                recorded != 0 ? recorded : rc);
        }
        // After a full run the caller gets the nodes' replies; after a preconfigure run, those of
        // the Hubnode.
        done = nodeResponse;
    }
    *response = *done;
    response->setXmlWriteFlag(true);
    // The overall code is 0 even when some entries failed; those are reported through the two
    // failed lists.
    setErrorCode(*response, 0);
    return result;
}

// Translates the cluster-group operation into the Hubnode's own install or uninstall operation,
// runs it in process and judges the reply. `request` is changed in place, so the caller passes a
// copy. Returns 0 when the reply has client entries, whatever errors they carry, and -1 when it
// has none; `response` is set in both cases and belongs to the caller.
int PushConfigurationToHN(ClientSetup* request, ClientSetup*& response, bool preconfigure)
{
    constexpr const char* kFunction = "PushConfigurationToHN";
    NXKelLog log;
    using namespace NXInstallManager;
    Entries preserved;
    const std::int64_t operation = request->getint64(ClientSetup::operationType);
    if (operation == CONFIGURE_CLUSTER_GROUP) {
        request->setint64(ClientSetup::operationType, INSTALL_CLIENT);
    } else if (operation == DECONFIGURE_CLUSTER_GROUP) {
        request->setint64(ClientSetup::operationType, UNINSTALL_PACKAGES);
        const CNMessageList* entries = std::as_const(*request).getlistobject(ClientSetup::clients);
        const CNMessageBase* components =
            entries && !entries->empty() ? (*entries)[0].getObjectAccessor(ClientsComposition::components) : nullptr;
        const CNMessageList* packages = components ? components->getlistobject(Components::packages) : nullptr;
        // Only the first entry's package list is examined. With packages the operation becomes
        // DECONFIGURE_PACKAGES and runs for a single entry; without them it stays
        // UNINSTALL_PACKAGES for all entries.
        if (packages && !packages->empty()) {
            request->setint64(ClientSetup::operationType, DECONFIGURE_PACKAGES);
            RetainOnlyOneClientComposition(request, preserved);
        }
        // Runs after the operation type was chosen, so packages added here from the database do
        // not turn an uninstall into a de-configure.
        FillMissingComponents(request);
    }
    request->setint64(ClientSetup::stopOnFailure, 0);
    request->setint64(ClientSetup::requestType,
                      preconfigure ? RequestType_PRE_CONFIGURE : RequestType_CLIENT_WITH_PACKAGES);
    XmlUtils::UpdateRequestFlags(request, kHubnodeBuiltRequest);
    // Has to follow FillMissingComponents: the flag is set only in entries whose package list
    // holds the agent, and that list may just have been added.
    FillMissingInfoForSQLAgentForClusterGroupClient(request);
    if (!preconfigure)
        FillMissingInfoForExchangePackagesForClusterGroupClient(request);

    CNMessageBase* reply = nullptr;
    ProcessClientSetupRequestOnHN(request, &reply);
    response = asClientSetup(reply);
    log.LogMessage(kFunction, NX_LOG_INFO, "XML response received from the Hubnode");
    log.LogXML(kFunction, response, NX_LOG_INFO, NX_XML_PLAIN);

    // A response without client entries is a refusal of the whole request.
    if (entryCount(response) == 0) {
        // Keeps an error code the pipeline supplied and writes -1 only when there is none or it is
        // 0, so a refusal carries a nonzero code.
        const CNMessageBase* error = std::as_const(*response).getObjectAccessor(ClientSetup::error);
        if (!error || error->getint64(KELError::errorCode) == 0)
            setErrorCode(*response, -1);
        return -1;
    }
    // Entries set aside were not run here; they count as succeeded.
    if (!preserved.empty()) {
        // Set-aside entries go back into both lists. The caller pairs replies with its full
        // request, and an entry without a reply would be taken for a failure. With three nodes,
        // one is run here, two are added, and three replies come back.
        CNMessageList* requestEntries = request->getlistobject(ClientSetup::clients, true);
        CNMessageList* responseEntries = response->getlistobject(ClientSetup::clients, true);
        for (const ClientsComposition& entry : preserved) {
            requestEntries->push_back(entry);
            responseEntries->push_back(entry);
        }
    }
    // Clears only the overall code. Errors of single entries stay on them and are sorted out by
    // SeparateFailedClients.
    setErrorCode(*response, 0);
    return 0;
}

int PushConfigurationToClients(ClientSetup* request, ClientSetup*& response)
{
    constexpr const char* kFunction = "PushConfigurationToClients";
    NXKelLog log;
    using namespace NXInstallManager;
    const std::int64_t operation = request->getint64(ClientSetup::operationType);
    // Undoes the translation of the Hubnode step for a request that still carries it. Both
    // uninstall forms lead back to DECONFIGURE_CLUSTER_GROUP, and a request that already has a
    // cluster-group operation passes unchanged.
    if (operation == INSTALL_CLIENT)
        request->setint64(ClientSetup::operationType, CONFIGURE_CLUSTER_GROUP);
    else if (operation == UNINSTALL_PACKAGES || operation == DECONFIGURE_PACKAGES)
        request->setint64(ClientSetup::operationType, DECONFIGURE_CLUSTER_GROUP);
    CNMessageBase* reply = nullptr;
    const int result = SendNXInstallRequestToClient(request, &reply, false);
    response = asClientSetup(reply);
    log.LogMessage(kFunction, NX_LOG_INFO, "XML response received from the clients");
    log.LogXML(kFunction, response, NX_LOG_INFO, NX_XML_PLAIN);
    return result;
}

// Pairs each entry with its reply and splits them three ways: no reply gives a new failure entry,
// a reply with an error goes to `failed`, and the rest are kept. Afterwards `request` and
// `response` hold only the kept entries, at equal indexes. `failed` is appended to, not cleared. A
// null response, or one without a client list, makes every entry fail.
void SeparateFailedClients(ClientSetup*& request, ClientSetup*& response, Entries& failed)
{
    constexpr const char* kFunction = "SeparateFailedClients";
    NXKelLog log;
    CNMessageList* asked = request ? request->getlistobject(ClientSetup::clients, false) : nullptr;
    if (!asked)
        return;
    CNMessageList* replies = response ? response->getlistobject(ClientSetup::clients, false) : nullptr;
    const std::vector<std::size_t> pairs = pairReplies(*asked, replies);

    // The kept lists are built separately and moved in at the end, because `entry`, `reply` and
    // the indexes in `pairs` refer to the original lists throughout the loop.
    CNMessageList keptAsked(ClientsComposition::classDef());
    CNMessageList keptReplies(ClientsComposition::classDef());
    for (std::size_t i = 0; i < asked->size(); ++i) {
        const CNMessageBase& entry = (*asked)[i];
        // Silence counts as failure. The entry gets code -1 and a text naming group and node, so
        // it is not carried on as if it had been confirmed.
        if (pairs[i] == std::string::npos) {
            const std::string group = groupNameOf(entry);
            const std::string node = nodeNameOf(entry);
            log.LogMessageV(kFunction, NX_LOG_DEBUG,
                            "No reply names client %s on node %s; putting it in the failed list", group.c_str(),
                            node.c_str());
            char text[1024];
            EvGetLocText(NX_MSG_CLUSTER_NO_REPLY_FOR_NODE, text, sizeof text,
                         static_cast<unsigned long>(request->getint64(ClientSetup::localeId)), group, node);
            failed.push_back(failureFor(entry, -1, text));
            continue;
        }
        const CNMessageBase& reply = (*replies)[pairs[i]];
        const CNMessageBase* error = reply.getObjectAccessor(ClientsComposition::error);
        // An entry whose error level is set to warning is kept even with a nonzero code. Without a
        // level set, a nonzero code is a failure: code 5 with level warning stays, code 5 alone
        // fails.
        const bool warning = error && error->isSet(KELError::errorLevel) &&
                             error->getint64(KELError::errorLevel) == NXInstallManager::KEL_ERROR_LEVEL_WARNING;
        if (!warning && error && error->getint64(KELError::errorCode) != 0) {
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Putting Client %s in the failed list",
                            groupNameOf(reply).c_str());
            failed.push_back(static_cast<const ClientsComposition&>(reply));
            continue;
        }
        // Both lists grow in the same step, which is what keeps them aligned by index.
        keptAsked.push_back(entry);
        keptReplies.push_back(reply);
    }
    if (replies && replies->size() > keptReplies.size() + (asked->size() - keptAsked.size()))
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Replies that answer no entry asked are dropped");
    *asked = std::move(keptAsked);
    if (response)
        *response->getlistobject(ClientSetup::clients, true) = std::move(keptReplies);
}

// Splits a list by the errors its own entries carry, without a response to pair with. A nonzero
// code is enough to fail an entry here; the error level is not consulted.
void SeparateFailedClients(ClientSetup*& request, Entries& failed)
{
    constexpr const char* kFunction = "SeparateFailedClients";
    NXKelLog log;
    CNMessageList* entries = request ? request->getlistobject(ClientSetup::clients, false) : nullptr;
    if (!entries)
        return;
    CNMessageList kept(ClientsComposition::classDef());
    for (const CNMessageBase& entry : *entries) {
        const CNMessageBase* error = entry.getObjectAccessor(ClientsComposition::error);
        if (error && error->getint64(KELError::errorCode) != 0) {
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Putting Client %s in the failed list",
                            groupNameOf(entry).c_str());
            failed.push_back(static_cast<const ClientsComposition&>(entry));
        } else {
            kept.push_back(entry);
        }
    }
    *entries = std::move(kept);
}

// Moves all entries but the first into `preserved`, in their order, and leaves a request of one
// entry or none as it is. PushConfigurationToHN later appends them again, so no entry is lost.
void RetainOnlyOneClientComposition(ClientSetup*& request, Entries& preserved)
{
    constexpr const char* kFunction = "RetainOnlyOneClientComposition";
    NXKelLog log;
    CNMessageList* entries = request ? request->getlistobject(ClientSetup::clients, false) : nullptr;
    if (!entries || entries->size() <= 1)
        return;
    CNMessageList first(ClientsComposition::classDef());
    first.push_back((*entries)[0]);
    for (std::size_t i = 1; i < entries->size(); ++i) {
        const std::string name = groupNameOf((*entries)[i]);
        if (!name.empty())
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Putting Client %s in the preserved list.", name.c_str());
        preserved.push_back(static_cast<const ClientsComposition&>((*entries)[i]));
    }
    *entries = std::move(first);
}

// Gives entries without a package list the packages recorded for the cluster-group client: the
// configured ones, or the de-configured ones if there are none. It returns 0 on every path; when
// the group id or the packages cannot be found, the request simply stays as it was.
int FillMissingComponents(ClientSetup*& request)
{
    constexpr const char* kFunction = "FillMissingComponents";
    NXKelLog log;
    CNMessageList* entries = request ? request->getlistobject(ClientSetup::clients, false) : nullptr;
    if (!entries || entries->empty()) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Received empty list of client");
        return 0;
    }
    // The group is taken from the first entry alone and its packages are then given to the other
    // entries too, which presumes that all entries of the request name the same group.
    const CNMessageBase* group = groupEntityOf((*entries)[0]);
    if (!group || !group->isSet(ClientEntity::clientId)) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Client Id is missing in the request received");
        return 0;
    }
    const auto groupId = static_cast<unsigned long>(group->getint64(ClientEntity::clientId));
    std::string osType;
    {
        const CNMessageBase* info = (*entries)[0].getObjectAccessor(ClientsComposition::clientInfo);
        // `info` needs no null test: groupEntityOf found the group's entity through this same
        // object just above.
        const CNMessageBase* client = info->getObjectAccessor(App::ClientInfo::client);
        const CNMessageBase* os = client ? client->getObjectAccessor(App::Client::osInfo) : nullptr;
        osType = os ? os->getstring(App::OperatingSystem::osType) : std::string();
    }

    // `packages` is set to point into `into`, so the composition must stay alive and unchanged
    // while the list is used. False means the read failed; a successful read without packages
    // returns true with a null or empty list.
    auto read = [&](bool deconfigured, CNMessageList*& packages, ClientsComposition& into) {
        if (NxInstallManagerDBReader(nullptr).GetInstalledClientConfigAndPackages(groupId, &into, deconfigured) != 0) {
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Failed to get client details by client id [%d]",
                            static_cast<int>(groupId));
            return false;
        }
        CNMessageBase* components = into.getObjectAccessor(ClientsComposition::components, false);
        packages = components ? components->getlistobject(Components::packages, false) : nullptr;
        return true;
    };
    ClientsComposition configured;
    CNMessageList* packages = nullptr;
    if (!read(false, packages, configured))
        return 0;
    if (!packages || packages->empty()) {
        log.LogMessageV(kFunction, NX_LOG_DEBUG,
                        "No packages found for cluster group client [%d]. May be the client is deconfigured. ",
                        static_cast<int>(groupId));
        log.LogMessageV(kFunction, NX_LOG_INFO, "Getting all the deconfigured packages for cluster group client [%d]. ",
                        static_cast<int>(groupId));
        // Reset so that nothing from the first read mixes with the second. `packages` still points
        // into the old content at this moment and is set anew by the read.
        configured = ClientsComposition();
        if (!read(true, packages, configured))
            return 0;
        if (!packages || packages->empty()) {
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "No deconfigured packages found for cluster group client [%d]. ",
                            static_cast<int>(groupId));
            return 0;
        }
    }
    // The operating system type comes from the first entry and is written once into the shared
    // list, before that list is copied into the entries.
    for (CNMessageBase& package : *packages)
        package.setstring(PackageInformation::osType, osType);

    for (CNMessageBase& entry : *entries) {
        CNMessageBase* components = entry.getObjectAccessor(ClientsComposition::components, false);
        // The presence of a package list is tested, not its length, so packages an entry brought
        // along are not overwritten.
        if (components && components->getlistobject(Components::packages, false))
            continue;
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Adding the missing packages in the request.");
        auto* created = entry.getObjectAccessor<Components>(ClientsComposition::components, true);
        created->setXmlWriteFlag(true);
        created->setint64(Components::lastPackage, 1);
        *created->getlistobject(Components::packages, true) = *packages;
    }
    return 0;
}

namespace {

// The id of the recorded client `name`; 0 when the name is empty or no
// client has it.
unsigned long recordedClientId(const std::string& name)
{
    // 0 serves as the value for no client, so callers need one test for an empty name, a failed
    // lookup and an unknown client.
    unsigned long id = 0;
    if (name.empty() || NXClient(name, false, 0).getClientId(id, nullptr) != 0)
        return 0;
    return id;
}

} // namespace

// Looks for the first reply that names an active node, with both that node and its group recorded,
// and stores it as the group's current physical node. Replies that do not qualify are passed over.
// Returns 0 also when nothing was set; only a failed write returns an error, which makes the
// caller roll back.
int SetActivePhysicalNodeForClusterGroupClient(Entries* asked, Entries* replies)
{
    constexpr const char* kFunction = "SetActivePhysicalNodeForClusterGroupClient";
    NXKelLog log;
    if (!asked || !replies)
        return 0;
    for (std::size_t i = 0; i < asked->size() && i < replies->size(); ++i) {
        const CNMessageBase* info = (*replies)[i].getObjectAccessor(ClientsComposition::clientInfo);
        const CNMessageBase* active = info ? info->getObjectAccessor(App::ClientInfo::activePhysicalNode) : nullptr;
        const std::string activeName = active ? active->getstring(ClientEntity::clientName) : std::string();
        if (activeName.empty())
            continue;
        // The group name comes from the asked entry and the active node from the reply at the same
        // index, so the lists must have been aligned beforehand.
        const std::string group = groupNameOf((*asked)[i]);
        const unsigned long groupId = recordedClientId(group);
        if (groupId == 0) {
            log.LogMessageV(kFunction, NX_LOG_INFO,
                            "The cluster group client [%s] doesn't exist in the orbis. Not setting the Active "
                            "Physical Node.",
                            group.c_str());
            continue;
        }
        const unsigned long nodeId = recordedClientId(activeName);
        if (nodeId == 0) {
            log.LogMessageV(kFunction, NX_LOG_INFO,
                            "The physical client [%s] doesn't exist in the orbis. Not setting the Active Physical "
                            "Node.",
                            activeName.c_str());
            continue;
        }
        if (const int rc = ClientProperties(groupId).setCurrentPhysicalNode(nodeId, nullptr); rc != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Failed to set the Active Physical Node [%s] for the cluster group client [%s]. Error [%d]",
                            activeName.c_str(), group.c_str(), rc);
            return rc;
        }
        log.LogMessageV(kFunction, NX_LOG_INFO, "Setting Active Physical Node [%s] for the cluster group client [%s].",
                        activeName.c_str(), group.c_str());
        // One active node is recorded per call; later replies are not read once a write has
        // succeeded.
        break;
    }
    return 0;
}

// Sets the client groups listed in the replies on the cluster-group client. A reply without a list
// is passed over, and names that yield no ids are only logged. Only a failure to store the
// association is returned, which makes the caller roll back the records of the nodes' replies.
int SetClientGroupAssociationForClusterGroupClient(Entries* asked, Entries* replies)
{
    constexpr const char* kFunction = "SetClientGroupAssociationForClusterGroupClient";
    NXKelLog log;
    if (!asked || !replies)
        return 0;
    for (std::size_t i = 0; i < asked->size() && i < replies->size(); ++i) {
        const CNMessageBase* info = (*replies)[i].getObjectAccessor(ClientsComposition::clientInfo);
        const CNMessageList* listed = info ? info->getlistobject(App::ClientInfo::clientGroups) : nullptr;
        if (!listed) {
            log.LogMessage(kFunction, NX_LOG_INFO, "Client groups are not selected.");
            continue;
        }
        const std::string group = groupNameOf((*asked)[i]);
        const unsigned long groupId = recordedClientId(group);
        if (groupId == 0) {
            log.LogMessageV(kFunction, NX_LOG_INFO,
                            "The cluster group client [%s] doesn't exist in the orbis. Not creating the client "
                            "groups.",
                            group.c_str());
            break;
        }
        log.LogMessage(kFunction, NX_LOG_INFO, "Setting Client groups for the cluster group client.");
        std::vector<NxEntities::ClientGroupEntity> groups;
        for (const CNMessageBase& item : *listed)
            groups.push_back(static_cast<const NxEntities::ClientGroupEntity&>(item));
        std::list<unsigned long> ids;
        if (GetClientGroupIDsFromNameForClusterGroupClient(&groups, ids) != 0) {
            log.LogMessage(kFunction, NX_LOG_INFO, "Failed to get Client group IDs from client groups names");
        } else if (ids.empty()) {
            // With no usable id, setClientGroupList is not called at all, so a list of unknown
            // names does not reach the database as an empty association.
            log.LogMessage(kFunction, NX_LOG_INFO, "There were no valid client groups given");
        } else {
            ClientGroupAssoc assoc;
            const int result = assoc.setClientGroupList(groupId, ids, false, nullptr);
            if (result != 0) {
                log.LogMessageV(kFunction, NX_LOG_INFO, "Failed to set Client groups for the given client. Error [%s]",
                                assoc.getErrorString(result));
                return result;
            }
        }
    }
    log.LogMessage(kFunction, NX_LOG_INFO, "Finished setting Client groups for the cluster group client.");
    return 0;
}

// Appends the id of each group that can be found to `ids`, which is not cleared first. Unnamed and
// unknown groups are left out and the result is still 0, so callers must look at `ids` to learn
// whether anything was found.
int GetClientGroupIDsFromNameForClusterGroupClient(std::vector<NxEntities::ClientGroupEntity>* groups,
                                                   std::list<unsigned long>& ids)
{
    constexpr const char* kFunction = "GetClientGroupIDsFromNameForClusterGroupClient";
    NXKelLog log;
    log.LogMessage(kFunction, NX_LOG_INFO, "Retrieving Client group ids...");
    const int orbisId = NXPI_HubnodeHost::getOrbisId();
    if (groups)
        for (const NxEntities::ClientGroupEntity& entity : *groups) {
            const std::string& name = entity.getstring(NxEntities::ClientGroupEntity::name);
            if (name.empty())
                continue;
            log.LogMessageV(kFunction, NX_LOG_INFO, "Getting group ID for [%s]", name.c_str());
            NXClientGroup group(orbisId, name);
            unsigned long id = 0;
            const int result = group.lookup(nullptr);
            // The id is read only after a successful lookup; the short-circuit leaves `id` unused
            // otherwise, and the loop goes on with the next name.
            if (result != 0 || group.getClientGroupId(id, nullptr) != 0) {
                log.LogMessageV(kFunction, NX_LOG_INFO, "Could not get group id for client group. Error [%s].",
                                group.getErrorString(result));
                continue;
            }
            log.LogMessageV(kFunction, NX_LOG_INFO, "client group id is [%d]", static_cast<int>(id));
            ids.push_back(id);
        }
    log.LogMessage(kFunction, NX_LOG_INFO, "Retrieved Client group ids");
    return 0;
}

// Copies the physical nodes of asked entries into replies that name the group but no node. Each
// asked entry fills at most one reply, so two entries of group G and two replies of G without
// nodes are matched one to one in list order. Returns 0 in every case.
int InjectVMPMAssociationInTheResponseFromHN(ClientSetup* request, ClientSetup*& response)
{
    constexpr const char* kFunction = "InjectVMPMAssociationInTheResponseFromHN";
    NXKelLog log;
    const CNMessageList* asked = request ? std::as_const(*request).getlistobject(ClientSetup::clients) : nullptr;
    CNMessageList* replies = response ? response->getlistobject(ClientSetup::clients, false) : nullptr;
    if (!asked || asked->empty() || !replies || replies->empty()) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "No client in either request or response");
        return 0;
    }
    std::size_t matches = 0;
    for (const CNMessageBase& entry : *asked) {
        const CNMessageBase* node = firstNodeOf(entry);
        if (!node || node->getstring(ClientEntity::clientName).empty())
            continue;
        const std::string name = groupNameOf(entry);
        for (CNMessageBase& reply : *replies) {
            // Once as many replies were filled as there are, none is left to fill and the search
            // is skipped.
            if (matches >= replies->size())
                break;
            const CNMessageBase* replyNode = firstNodeOf(reply);
            // A reply that already names its node is left alone. This also passes over replies
            // filled in an earlier round, because the copied node has a client name.
            if (replyNode && !replyNode->getstring(ClientEntity::clientName).empty())
                continue;
            if (groupNameOf(reply) != name)
                continue;
            // The whole node list of the entry is copied, not only its first element. The chain on
            // the asked side cannot be null here, since firstNodeOf has just found a node through
            // it.
            reply.getObjectAccessor(ClientsComposition::clientInfo, true)
                ->setlistobject(App::ClientInfo::physicalClients,
                                *entry.getObjectAccessor(ClientsComposition::clientInfo)
                                     ->getlistobject(App::ClientInfo::physicalClients));
            ++matches;
            break;
        }
    }
    return 0;
}
