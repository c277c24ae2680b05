// The client list of a silent installation: the clients of a release, each
// with its configuration and packages or with its identity only, after the
// Hubnode's own information. It reads only, in a read transaction of its own
// (one snapshot for its count and its rows), a batch of clients at a time,
// and writes each client's entry into the answer's text as it is read: the
// answer's list is that text (CNMessageList::setWritten), never a message
// a client. Its memory turn is taken, in bytes of that text, before any row
// is read; a list whose text passes the answer limit stops there and is
// answered with the reason.
//
// A remote peer gets the list only as a user who logged in with this
// request, and only the clients that user may manage installations on.
#include <algorithm>
#include <string>
#include <vector>

#include "application/NXInstallMgrServerInfo.h"
#include "foundation/NXInstallMessageIds.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/base/NxMemoryTurns.h"
#include "platform/db/DBtran.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvLocText.h"
#include "platform/message/CommonMessages.h"
#include "platform/net/CNxNetworkListener.h"

using NXInstallManager::ClientAuthentication;
using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;

namespace {

// Bits of the filter word that the list interprets itself.
constexpr int kFilterOwnedOnly = 0x800;
constexpr int kFilterIdentityOnly = 0x80 | 0x400;

// The clients read and written at a time: two queries a batch (three with
// the owners), whatever the domain's size.
constexpr int kBatchClients = 1000;

// What a list holds, in bytes of its text, measured on the list's own
// writing: a client's entry with its identity only, a client's entry with
// its configuration (without packages), and one package row of it. The
// turn counts these bytes times kHeldPerTextByte: the text, and the copy
// of it that the sending (or keeping) of the answer makes.
constexpr std::size_t kIdentityEntryBytes = 160;
constexpr std::size_t kFullEntryBytes = 448;
constexpr std::size_t kPackageBytes = 96;
constexpr std::size_t kHeldPerTextByte = 3;

// The bytes of text a list of `clients` clients with `packages` package
// rows is expected to take at most (names beyond the measured lengths are
// what the turn grows by).
std::size_t expectedTextBytes(bool identityOnly, long long clients, long long packages)
{
    const auto count = [](long long n) { return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0}; };
    return identityOnly ? count(clients) * kIdentityEntryBytes
                        : count(clients) * kFullEntryBytes + count(packages) * kPackageBytes;
}

// The bit a request type adds to the filter word, and whether its entries
// carry deconfigured agents too.
int requestTypeBit(std::int64_t requestType, bool& includeDeconfigured)
{
    includeDeconfigured = true;
    switch (requestType) {
    case 6:
        return 0x1;
    case 7:
        return 0x2;
    case NXInstallManager::RequestType_CLIENT_UPGRADE:
        return 0x4;
    case 9:
        return 0x8;
    default:
        includeDeconfigured = false;
        return 0x40;
    }
}

} // namespace

bool NXInstallManagerClientProcessor::GetClientList()
{
    const char* const function = "GetClientList";
    bool failed = false;
    auto recordError = [&](unsigned long id) {
        if (id == NX_MSG_NO_USER)
            noUserText();
        else
            EvGetLocText(id, m_szLocText, sizeof m_szLocText, m_cache.GetLocaleID());
        m_cache.SetClientError(static_cast<long long>(id), m_szLocText, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
        failed = true;
    };

    m_log.LogMessage(function, NX_LOG_INFO, "Fetching client list from database");
    int userId = 0;
    int release = 0;
    int filter = 0;
    bool includeDeconfigured = false;
    if (m_pRequest->isSet(ClientSetup::releaseId)) {
        release = static_cast<int>(m_pRequest->getint64(ClientSetup::releaseId));
        m_log.LogMessageV(function, NX_LOG_INFO, "received release [%d]", release);
    }
    if (m_pRequest->isSet(ClientSetup::requestFlags)) {
        filter = static_cast<int>(m_pRequest->getint64(ClientSetup::requestFlags));
        m_log.LogMessageV(function, NX_LOG_INFO, "received request flags [%d]", filter);
    }
    if (m_pRequest->isSet(ClientSetup::requestType))
        filter |= requestTypeBit(m_pRequest->getint64(ClientSetup::requestType), includeDeconfigured);
    m_log.LogMessageV(function, NX_LOG_INFO, "received nIncludeDeconfigClients [%d]", filter);

    const bool remote = m_pRequest->getOrigin() == CNMessageOrigin::RemotePeer;
    m_pResponse->getlistobject(ClientSetup::clients, true);
    auto* auth = m_pRequest->getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, false);
    const bool authenticated = auth && auth->isSet(ClientAuthentication::userAccount);

    if (!GetHubnodeInfo()) {
        recordError(NX_MSG_HUBNODE_INFO_FAILED);
    } else if (authenticated) {
        m_cache.SetClientAuthenticationInfo(auth, true);
        userId = m_cache.GetUserID(false);
        // A remote peer names a user only by logging in with this request.
        if (userId == 0 || (remote && m_cache.IsPushJob())) {
            userId = 0;
            recordError(NX_MSG_NO_USER);
        } else {
            m_log.LogMessageV(function, NX_LOG_DEBUG, "Set User ID = %d.", userId);
        }
    } else if (remote) {
        m_log.LogMessage(function, NX_LOG_ERROR, "A remote request for the client list carries no user account.");
        recordError(NX_MSG_NO_USER);
    }

    if (!failed) {
        const ListOutcome outcome = writeClientList(userId, release, filter, remote);
        if (outcome == ListOutcome::ReadFailed) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get clientList by release [%d]", release);
            recordError(NX_MSG_CLIENT_LIST_FAILED);
        } else if (outcome == ListOutcome::OverLimit) {
            // The answer says why, as an answer over the limit says it.
            return false;
        }
    }

    if (!failed) {
        SetGlobalError(0, "", 0);
        m_log.LogMessageV(function, NX_LOG_ERROR, "GetClientList completed for release [%d]", release);
        return true;
    }
    const KELError* error = m_cache.GetClientError();
    KELError* target = responseError();
    target->setint64(KELError::errorCode, error->getint64(KELError::errorCode));
    target->setstring(KELError::errorString, error->getstring(KELError::errorString));
    target->setint64(KELError::errorLevel, error->getint64(KELError::errorLevel));
    return false;
}

NXInstallManagerClientProcessor::ListOutcome NXInstallManagerClientProcessor::writeClientList(int userId, int release,
                                                                                              int filter, bool remote)
{
    const char* const function = "GetClientList";
    const bool identityOnly = (filter & kFilterIdentityOnly) != 0;
    const int ownerUserId = userId > 0 && (filter & kFilterOwnedOnly) ? userId : 0;

    // The list's turn among the works that hold much memory is taken before
    // any row is read, from the count of what it will list, and while no
    // connection is held: the wait for it holds nothing of the database.
    long long clients = 0;
    long long packages = 0;
    if (NxInstallManagerDBReader(nullptr).CountClientList(release, clients, packages) != 0)
        return ListOutcome::ReadFailed;
    std::size_t expected = expectedTextBytes(identityOnly, clients, packages);
    NxMemoryTurnScope::Hold(expected * kHeldPerTextByte);

    // One snapshot for the count and the rows: what syncs add meanwhile is
    // not listed, and what the snapshot lists is counted in the turn (a
    // growth since the first count is added without waiting).
    DBtran snapshot(false);
    if (snapshot.startTran() != 0)
        return ListOutcome::ReadFailed;
    NxInstallManagerDBReader reader(&snapshot);
    if (reader.CountClientList(release, clients, packages) != 0)
        return ListOutcome::ReadFailed;
    if (const std::size_t exact = expectedTextBytes(identityOnly, clients, packages); exact > expected) {
        NxMemoryTurnScope::Hold((exact - expected) * kHeldPerTextByte);
        expected = exact;
    }

    // The list stops once its text is over what may be sent: it is never
    // built whole to be refused.
    const std::size_t limit = NxNetAnswerLimit();
    std::string text;
    text.reserve(std::min(expected, limit));
    std::size_t written = 0;
    std::size_t textHeld = expected;
    ListOutcome outcome = ListOutcome::Written;
    std::vector<NXIMListedClient> batch;
    CNMessageList first(ClientsComposition::classDef());
    long long after = 0;
    for (;;) {
        if (reader.GetClientListBatch(release, after, kBatchClients, !identityOnly, ownerUserId, batch) != 0) {
            outcome = ListOutcome::ReadFailed;
            break;
        }
        if (batch.empty())
            break;
        after = batch.back().id;
        for (const NXIMListedClient& listed : batch) {
            const unsigned long clientId = static_cast<unsigned long>(listed.id);
            if (ownerUserId > 0 && listed.ownerStatus != 1) {
                m_log.LogMessageV(function, NX_LOG_DEBUG, "User [%d] is not owner of client [%d]", userId,
                                  static_cast<int>(clientId));
                continue;
            }
            if (remote && !IsRequesterAdmittedForClient(&m_cache, clientId)) {
                m_log.LogMessageV(function, NX_LOG_DEBUG, "User [%d] may not see client [%d]", userId,
                                  static_cast<int>(clientId));
                continue;
            }
            // Each entry is built as the answer's entries always were, and
            // written at once: no entry is held for the whole list.
            ClientsComposition entry;
            entry.setXmlWriteFlag(true);
            if (identityOnly) {
                auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
                auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
                auto* entity = client->getObjectAccessor<ClientEntity>(App::Client::clientEntity, true);
                entity->setint64(ClientEntity::clientId, listed.id);
                entity->setstring(ClientEntity::clientName, listed.name);
                entity->setstring(ClientEntity::hostName, listed.hostName);
            } else if (NxInstallManagerDBReader::FillClientConfigEntry(listed, entry) != 0) {
                outcome = ListOutcome::ReadFailed;
                break;
            }
            // The first entry stays an entry of the answer: what reads an
            // answer's first entry (a push's client) reads it as before.
            if (written == 0) {
                first.push_back(entry);
            } else if (CNAppendRecordXml(text, entry, "clients") != CN_CODEC_OK) {
                outcome = ListOutcome::ReadFailed;
                break;
            }
            ++written;
            if (text.size() > limit) {
                outcome = ListOutcome::OverLimit;
                break;
            }
        }
        if (outcome != ListOutcome::Written)
            break;
        // Names longer than measured: the turn grows by what the text took
        // beyond it, without waiting.
        if (text.capacity() > textHeld) {
            NxMemoryTurnScope::Hold((text.capacity() - textHeld) * kHeldPerTextByte);
            textHeld = text.capacity();
        }
    }
    snapshot.commitTran();

    if (outcome == ListOutcome::OverLimit) {
        const std::string why = "the client list is over the answer limit of " + std::to_string(limit) +
                                " bytes (nMaxAnswerSize of [Network]) after " + std::to_string(written) + " of its " +
                                std::to_string(clients) +
                                " clients: no entry is sent; ask again for fewer clients or after raising the limit";
        m_log.LogMessageV(function, NX_LOG_ERROR, "%s", why.c_str());
        KELError* target = responseError();
        target->setint64(KELError::errorCode, -1);
        target->setstring(KELError::errorString, why);
        target->setint64(KELError::errorLevel, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
        return outcome;
    }
    // Entries written before a failed read stay in the answer, as before.
    // The text keeps its capacity (counted in the turn): shrinking it would
    // copy it whole once more.
    if (written > 0) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Client list of %zu clients written: %zu bytes after the first entry",
                          written, text.size());
        CNMessageList* clientsList = m_pResponse->getlistobject(ClientSetup::clients, true);
        *clientsList = std::move(first);
        if (written > 1)
            clientsList->setWritten(std::move(text), written - 1);
    }
    return outcome;
}

std::size_t NXInstallManagerClientProcessor::ClientListTurnCost(bool identityOnly, long long clients,
                                                                long long packages)
{
    return expectedTextBytes(identityOnly, clients, packages) * kHeldPerTextByte;
}
