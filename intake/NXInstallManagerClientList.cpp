// The client list of a silent installation: the clients of a release, each
// with its configuration and packages or with its identity only, after the
// Hubnode's own information. It reads only, through a reader on the
// processor's transaction (none: the dispatcher opens none for it).
//
// A remote peer gets the list only as a user who logged in with this
// request, and only the clients that user may manage installations on.
#include <string>

#include "application/NXInstallMgrServerInfo.h"
#include "foundation/NXInstallMessageIds.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/base/NxMemoryTurns.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvLocText.h"
#include "platform/message/CommonMessages.h"

using NXInstallManager::ClientAuthentication;
using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;

namespace {

// Bits of the filter word that the list interprets itself.
constexpr int kFilterOwnedOnly = 0x800;
constexpr int kFilterIdentityOnly = 0x80 | 0x400;

// The memory a list holds for each client it lists, measured, from its
// building to the sending (or keeping) of its answer: about twelve times
// its text, which is about 470 bytes a client with a few packages, and
// about 130 bytes a client of identities.
constexpr std::size_t kFullListBytesPerClient = 6 * 1024;
constexpr std::size_t kIdentityListBytesPerClient = 2 * 1024;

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
    NxInstallManagerDBReader reader(m_pDBTran);
    CNMessageList* responseClients = m_pResponse->getlistobject(ClientSetup::clients, true);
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
        CNMessageList listed(ClientEntity::classDef());
        if (reader.GetClientListByRelease(userId, release, filter, listed) != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get clientList by release [%d]", release);
            recordError(NX_MSG_CLIENT_LIST_FAILED);
        }
        // The list takes its turn among the works that hold much memory
        // once it knows how many clients it lists, and keeps it until its
        // answer is sent or kept: lists at once stay within their budget.
        if (!failed)
            NxMemoryTurnScope::Hold(listed.size() * ((filter & kFilterIdentityOnly) ? kIdentityListBytesPerClient
                                                                                    : kFullListBytesPerClient));
        for (CNMessageBase& item : listed) {
            if (failed)
                break;
            const auto& entity = static_cast<const ClientEntity&>(item);
            const unsigned long clientId = static_cast<unsigned long>(entity.getint64(ClientEntity::clientId));
            if (userId > 0 && (filter & kFilterOwnedOnly) && reader.GetClientOwnerStatus(clientId, userId) != 1) {
                m_log.LogMessageV(function, NX_LOG_DEBUG, "User [%d] is not owner of client [%d]", userId,
                                  static_cast<int>(clientId));
                continue;
            }
            if (remote && !IsRequesterAdmittedForClient(&m_cache, clientId)) {
                m_log.LogMessageV(function, NX_LOG_DEBUG, "User [%d] may not see client [%d]", userId,
                                  static_cast<int>(clientId));
                continue;
            }
            ClientsComposition entry;
            entry.setXmlWriteFlag(true);
            if (filter & kFilterIdentityOnly) {
                auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
                auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
                client->setObjectAccessor(App::Client::clientEntity, entity);
            } else if (reader.GetInstalledClientConfigAndPackages(clientId, &entry, includeDeconfigured) != 0) {
                m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get clientList by release [%d]", release);
                recordError(NX_MSG_CLIENT_LIST_FAILED);
                break;
            }
            responseClients->push_back(entry);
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
