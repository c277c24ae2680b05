// What the console sees of a cluster-group change: one event per group entry,
// a text summary of the nodes done and failed, and a generic response.
#include "cluster/NXClusterGroupReport.h"

#include <memory>
#include <utility>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallMessageIds.h"
#include "include/NXInstallManagerApi.h"
#include "platform/log/EvEvent.h"
#include "platform/log/EvLocText.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;

// Sizes are in bytes and include the terminator. The label, headline and lead-in sizes go to
// catalogueText, the other two to fitted. A node item of 1024 therefore keeps at most 1023 bytes
// of text.
constexpr std::size_t kLabelSize = 64;
constexpr std::size_t kHeadlineSize = 1024;
constexpr std::size_t kLeadInSize = 2048;
constexpr std::size_t kNodeItemSize = 1024;
constexpr std::size_t kFailureLineSize = 2048;

// The group name of an entry (empty when it has none).
std::string groupNameOf(const CNMessageBase& entry)
{
    // Each level may be absent, so each is tested before the next is read. Callers use the empty
    // name to pass over an entry.
    const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
    const CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
    const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
    return entity ? entity->getstring(ClientEntity::clientName) : std::string();
}

// The first physical node of an entry, or null when it lists none.
const CNMessageBase* firstNodeOf(const CNMessageBase& entry)
{
    // The pointer returned leads into the entry's own list, so it holds good only while the entry
    // lives and that list is unchanged.
    const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
    const CNMessageList* nodes = info ? info->getlistobject(App::ClientInfo::physicalClients) : nullptr;
    return nodes && !nodes->empty() ? &(*nodes)[0] : nullptr;
}

// An entry without an error object reads as 0, just like an explicit success, and eventIdFor
// treats it as one.
std::int64_t errorCodeOf(const CNMessageBase& entry)
{
    const CNMessageBase* error = entry.getObjectAccessor(ClientsComposition::error);
    return error ? error->getint64(KELError::errorCode) : 0;
}

std::string errorTextOf(const CNMessageBase& entry)
{
    const CNMessageBase* error = entry.getObjectAccessor(ClientsComposition::error);
    return error ? error->getstring(KELError::errorString) : std::string();
}

// The level counts only when it was set. The error code is not looked at, so a warning may carry a
// non-zero code, and ReportEventsToGUI then still picks a failure event for it.
bool isWarning(const CNMessageBase& entry)
{
    const CNMessageBase* error = entry.getObjectAccessor(ClientsComposition::error);
    return error && error->isSet(KELError::errorLevel) && error->getint64(KELError::errorLevel) == 1;
}

// A formatted line kept within a buffer of `size` bytes (its terminator
// included), cut where a character begins.
std::string fitted(std::string line, std::size_t size)
{
    // The size counts the terminator, so a line of exactly that many bytes is already too long.
    if (line.size() < size)
        return line;
    // line[end] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx),
    // its character began earlier, so the cut moves back. With size 1024 and a three-byte
    // character at 1022 to 1024, end goes from 1023 to 1022 and the whole character is dropped.
    std::size_t end = size - 1;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
        --end;
    line.resize(end);
    return line;
}

template <class... Args>
std::string catalogueText(unsigned long id, std::size_t size, int locale, const Args&... args)
{
    // The buffer starts filled with zeros, so a catalogue call that writes nothing gives an empty
    // string. The resize then drops the unused tail, which would otherwise end up inside the
    // joined text.
    std::string buffer(size, '\0');
    EvGetLocText(id, buffer.data(), size, static_cast<unsigned long>(locale), args...);
    buffer.resize(buffer.find('\0'));
    return buffer;
}

long long eventIdFor(bool configure, std::int64_t code, bool withText)
{
    // Code 0 decides before the text is considered, so withText matters for failures only.
    if (code == 0)
        return configure ? NX_MSG_CLUSTER_CONFIGURED : NX_MSG_CLUSTER_DECONFIGURED;
    if (configure)
        return withText ? NX_MSG_CLUSTER_CONFIGURE_FAILED_TEXT : NX_MSG_CLUSTER_CONFIGURE_FAILED;
    return withText ? NX_MSG_CLUSTER_DECONFIGURE_FAILED_TEXT : NX_MSG_CLUSTER_DECONFIGURE_FAILED;
}

} // namespace

int ReportEventsToGUI(ClientSetup* response, bool configure)
{
    constexpr const char* kFunction = "ReportEventsToGUI";
    NXKelLog log;
    const CNMessageList* entries = response ? std::as_const(*response).getlistobject(ClientSetup::clients) : nullptr;
    // A null response or one without a client list is logged once and raises no event. An empty
    // list passes this test and raises none either.
    if (!entries) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "There was an error during Configure/DeConfigure cluster group");
        return 0;
    }
    unsigned long long locale = static_cast<unsigned long long>(response->getint64(ClientSetup::localeId));
    for (const CNMessageBase& entry : *entries) {
        const std::string group = groupNameOf(entry);
        const CNMessageBase* node = firstNodeOf(entry);
        // The event text is made of exactly these two names, so an entry lacking either is passed
        // over without a log line.
        if (group.empty() || !node)
            continue;
        std::string nodeHost = node->getstring(ClientEntity::hostName);
        if (nodeHost.empty())
            nodeHost = node->getstring(ClientEntity::clientName);
        const std::int64_t code = errorCodeOf(entry);
        // The error text only selects between the two failure ids. It is not sent along, since the
        // event carries just the group and the node.
        const bool withText = code != 0 && !errorTextOf(entry).empty();
        long long eventId = eventIdFor(configure, code, withText);
        // The severity is the same for success and failure. The outcome shows in the event id
        // alone.
        log.SendEventToConsole(locale, eventId, EvEvent::SEVERITY_INFO, "%s %s", group.c_str(), nodeHost.c_str());
    }
    return 0;
}

int ConvertClientSetupResponseToString(std::vector<ClientsComposition>& done,
                                       std::vector<ClientsComposition>& failedOnHubnode,
                                       std::vector<ClientsComposition>& failedOnNodes, std::string& text, int locale,
                                       int operation)
{
    // The parts are gathered first (group name, nodes done, Hubnode error, node failures) and
    // joined at the end, because the headline depends on which of them are present.
    text.clear();
    const std::string label = catalogueText(NX_MSG_CLUSTER_ERROR_LABEL, kLabelSize, locale);

    // The headline names one group, taken from the first entry that has a name, looking at the
    // entries done, then the Hubnode failures, then the node failures.
    std::string group;
    for (const std::vector<ClientsComposition>* list : {&done, &failedOnHubnode, &failedOnNodes}) {
        for (const ClientsComposition& entry : *list) {
            group = groupNameOf(entry);
            if (!group.empty())
                break;
        }
        // The break above leaves the inner loop only. This one keeps a later list from overwriting
        // the name found.
        if (!group.empty())
            break;
    }

    std::string nodeList;
    // Two nodes n1 and n2 give "[n1] [n2] " and then a line end. An entry without a physical node
    // adds nothing.
    for (const ClientsComposition& entry : done)
        if (const CNMessageBase* node = firstNodeOf(entry))
            nodeList += fitted("[" + node->getstring(ClientEntity::clientName) + "] ", kNodeItemSize);
    if (!nodeList.empty())
        nodeList += "\n";

    // The first Hubnode failure with a text decides; a warning shows no text.
    bool hubnodeError = false;
    std::string hubnodeText;
    // The search stops at the first entry with a text, even when that is a warning. For an entry
    // without text, then a warning, then an error, hubnodeError stays false and the later error is
    // not shown.
    for (const ClientsComposition& entry : failedOnHubnode) {
        const std::string errorText = errorTextOf(entry);
        if (errorText.empty())
            continue;
        hubnodeError = !isWarning(entry);
        if (hubnodeError)
            hubnodeText = errorText;
        break;
    }

    std::string failures;
    for (const ClientsComposition& entry : failedOnNodes) {
        const CNMessageBase* node = firstNodeOf(entry);
        const std::string errorText = errorTextOf(entry);
        // An entry without a node or a text gets no line here, which is why the headline test
        // below looks at failedOnNodes as well as at failures.
        if (!node || errorText.empty())
            continue;
        const std::string nodeName = node->getstring(ClientEntity::clientName);
        failures += fitted(isWarning(entry) ? "[" + nodeName + "].\n"
                                            : "[" + nodeName + "]. " + label + " <" + errorText + ">\n",
                           kFailureLineSize);
    }

    // Operation 2 shares the headlines of a configure.
    const bool deconfigure = operation == 1;
    const std::string headline =
        catalogueText(deconfigure ? NX_MSG_CLUSTER_HEADLINE_DECONFIGURE : NX_MSG_CLUSTER_HEADLINE_CONFIGURE,
                      kHeadlineSize, locale, group);
    const std::string hubnodeHeadline = catalogueText(deconfigure ? NX_MSG_CLUSTER_HEADLINE_HUBNODE_DECONFIGURE
                                                                  : NX_MSG_CLUSTER_HEADLINE_HUBNODE_CONFIGURE,
                                                      kHeadlineSize, locale, group);
    const std::string failedLeadIn = catalogueText(NX_MSG_CLUSTER_NODES_FAILED, kLeadInSize, locale);

    // One entry done is enough for the normal headline, and node failures are then listed below
    // the nodes done. A pre-configure pass shows the headline alone, since its push sends nothing
    // to the nodes.
    if (!done.empty()) {
        text = headline + "\n";
        if (operation != 2) {
            text += catalogueText(NX_MSG_CLUSTER_NODES_DONE, kLeadInSize, locale) + nodeList;
            if (!failures.empty())
                text += failedLeadIn + "\n" + failures;
        }
        return 0;
    }
    // A Hubnode error takes the headline before any node failure. When the Hubnode failures have
    // no text or are led by a warning, and no node failed, the text stays empty.
    if (hubnodeError)
        text = hubnodeHeadline + "\n" + label + " <" + hubnodeText + ">\n";
    else if (!failures.empty() || !failedOnNodes.empty())
        text = headline + "\n";
    if (!failures.empty())
        text += failedLeadIn + "\n" + failures;
    // Entries reached the nodes only after the Hubnode had recorded them:
    // when none of them was done, the Hubnode's records changed alone.
    if (!failedOnNodes.empty() && operation != 2)
        text += catalogueText(NX_MSG_CLUSTER_ONLY_HUBNODE_CHANGED, kLeadInSize, locale, group) + "\n";
    return 0;
}

extern "C" int ConvertClientSetupToGenericResponse(std::string& groupName, ClientSetup* response,
                                                   App::GenericResponse*& generic)
{
    constexpr const char* kFunction = "ConvertClientSetupToGenericResponse";
    NXKelLog log;
    CNMessageBase::Initialize();
    // The object passed in is deleted and replaced, so the pointer must be null or a heap object
    // that nobody else still uses. The caller owns the new one.
    delete generic;
    generic = new App::GenericResponse();
    generic->setXmlWriteFlag(true);
    CNMessageList* results = generic->getlistobject(App::GenericResponse::responses, true);

    auto addResult = [&](std::int64_t code, const std::string* message, const std::string& clientName) {
        App::GenericEntityResponse& result = static_cast<App::GenericEntityResponse&>(results->append());
        result.setint64(App::GenericEntityResponse::errorCode, code);
        // A null message leaves the field unset, which keeps "no message given" apart from an
        // empty message.
        if (message)
            result.setstring(App::GenericEntityResponse::errorMessage, *message);
        result.getObjectAccessor(App::GenericEntityResponse::entity, true)
            ->getObjectAccessor(NxEntities::GenericEntity::client, true)
            ->setstring(ClientEntity::clientName, clientName);
    };

    const CNMessageList* entries = response ? std::as_const(*response).getlistobject(ClientSetup::clients) : nullptr;
    // Without entries there is still one result, filed under the group name from the caller. It
    // carries the request-level error when that has a code, and -1 otherwise.
    if (!entries || entries->empty()) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "There is no client list in the Client Setup response");
        const CNMessageBase* error =
            response ? std::as_const(*response).getObjectAccessor(ClientSetup::error) : nullptr;
        if (error && error->isSet(KELError::errorCode)) {
            const std::string message = error->getstring(KELError::errorString);
            addResult(error->getint64(KELError::errorCode), error->isSet(KELError::errorString) ? &message : nullptr,
                      groupName);
        } else {
            log.LogMessage(kFunction, NX_LOG_DEBUG,
                           "The common error for all clients is also not set in the Client Setup response. Setting "
                           "a generic error code in the response to the GUI.");
            addResult(-1, nullptr, groupName);
        }
        return 0;
    }
    for (const CNMessageBase& entry : *entries) {
        if (groupNameOf(entry).empty()) {
            log.LogMessage(kFunction, NX_LOG_DEBUG,
                           "The cluster group client info is not set in the ClientSetup response. Skipping this "
                           "client.");
            continue;
        }
        // The group name was found through this same object, so it cannot be null here.
        const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
        const CNMessageList* nodes = info->getlistobject(App::ClientInfo::physicalClients);
        if (!nodes || nodes->empty()) {
            log.LogMessage(kFunction, NX_LOG_DEBUG,
                           "The physical client info is not set in the ClientSetup response. Skipping this client.");
            continue;
        }
        const CNMessageBase* error = entry.getObjectAccessor(ClientsComposition::error);
        const std::string message = error ? error->getstring(KELError::errorString) : std::string();
        // The result is filed under the first physical node, not the group, so the console can
        // tell the nodes of one group apart.
        addResult(errorCodeOf(entry), error && error->isSet(KELError::errorString) ? &message : nullptr,
                  (*nodes)[0].getstring(ClientEntity::clientName));
    }
    return 0;
}
