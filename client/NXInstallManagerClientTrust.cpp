// The one place where the requester of a client entry from a remote peer is
// admitted for the entry's client. It runs while the entry is validated,
// once the client is identified and before anything is written: what the
// requester must present depends on the entry's operation and on whether the
// client is already recorded. A requester that is admitted for the client is
// marked in the cache (later steps ask the mark before handing out the
// client's stored secrets). Requests built in-process or received on the
// local socket keep the library's own rules and pass here unchanged.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "application/NXInstallMgrServerInfo.h"
#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/log/EvLocText.h"
#include "platform/log/EvRequestLog.h"

namespace {

// What a remote peer must present for an operation.
enum class Presents {
    Nothing,          // the operation returns no stored secret and changes nothing, or only marks the
                      // client's registration row as registered
    NewClientPolicy,  // what the domain's install policy asks of a new client
    UserOrCredential, // a user with the right on the client, or the client's credential
    User,             // an authenticated user with the right
};

Presents whatRemotePeerPresents(int operation, bool recorded)
{
    using namespace NXInstallManager;
    switch (operation) {
    case INSTALL_CLIENT:
    case MODIFY_CLIENT:
    case MODIFY_CLIENT_OS:
        return recorded ? Presents::UserOrCredential : Presents::NewClientPolicy;
    case CHECK_INSTALL_REQUIREMENTS:
    case GET_DEFAULT_XML:
    case CHECK_UNINSTALL_REQUIREMENTS:
    case GET_AUTO_REGISTER_CLIENT_INFO:
        return Presents::Nothing;
    // Marks the client's registration row as registered, and nothing else.
    case UPDATE_CLIENT_AUTO_REG_STATUS:
        return Presents::Nothing;
    case GET_CLIENT_LIST:
    case DEACTIVATE_CLIENT:
    case BULK_INSTALL_CLIENTS:
    case VERIFY_VM_CLIENT_INFO:
    // A saved response is fetched by a user with the right; the request
    // carries no token of its own here.
    case GET_CLIENT_XML_RESPONSE:
        return Presents::User;
    default:
        // GET_CLIENT_CONFIG, the uninstall and de-configure operations, the
        // reports of a client about itself, and any other operation.
        return Presents::UserOrCredential;
    }
}

// Wipes a text that may hold a plain password.
void wipe(std::string& text)
{
    if (!text.empty())
        explicit_bzero(text.data(), text.size());
    text.clear();
}

// Whether the entry's password, in the stored form the Hubnode gave the
// client, is the recorded client's: both are decrypted in memory only, and
// wiped after the comparison.
bool passwordMatches(App::Client* entryClient, NXClient& row, DBtran* tran)
{
    std::string given;
    if (!entryClient || XmlUtils::GetClientPassword(entryClient, given) != 0 || given.empty())
        return false;
    const bool match = NXClientPasswordMatches(row, given, tran);
    wipe(given);
    return match;
}

// Whether the entry's GUID is the recorded client's.
bool guidMatches(App::Client* entryClient, NXClient& row, DBtran* tran)
{
    std::string given, stored;
    if (!entryClient || XmlUtils::GetClientGUID(entryClient, given) != 0 || given.empty())
        return false;
    return row.getGUIDStr(stored, tran) == 0 && !stored.empty() && given.size() == stored.size() &&
           strcasecmp(given.c_str(), stored.c_str()) == 0;
}

// Whether `name` is the recorded name of `row` (letter case aside).
bool namesRecordedClient(const std::string& name, NXClient& row, DBtran* tran)
{
    std::string recorded;
    return !name.empty() && row.getName(recorded, tran) == 0 && strcasecmp(name.c_str(), recorded.c_str()) == 0;
}

} // namespace

bool NXInstallManagerClient::EntryCarriesClientPassword(NXClient& row)
{
    auto* info = m_pRequestEntry ? m_pRequestEntry->getObjectAccessor<App::ClientInfo>(
                                       NXInstallManager::ClientsComposition::clientInfo, false)
                                 : nullptr;
    auto* entryClient = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
    return passwordMatches(entryClient, row, m_pDBTran);
}

bool NXInstallManagerClient::AdmitRequesterForEntry()
{
    const bool recorded = m_pCache->IsClientPreExist() && m_pCache->GetClientId() != 0;
    return AdmitRequesterForClient(recorded ? m_pCache->GetClientId() : 0);
}

bool NXInstallManagerClient::AdmitRequesterForClient(unsigned long clientId)
{
    const NXInstallManager::ClientSetup* request = m_pCache->GetClientSetup();
    if (!request || request->getOrigin() != CNMessageOrigin::RemotePeer) {
        m_bRequesterChecked = true;
        return true;
    }

    const int operation = m_pCache->GetClientOperation();
    const bool recorded = clientId != 0;
    const Presents needed = whatRemotePeerPresents(operation, recorded);

    // A user identified for this request (its login, or a push-install job
    // that lists this entry) with the right on the client.
    const bool userWithRight = IsRequesterAdmittedForClient(m_pCache, clientId);
    // The client's own credential: its password as the Hubnode gave it, or
    // its GUID when the installer re-installs that same client.
    bool credential = false;
    if (recorded && m_pClient) {
        auto* info = m_pRequestEntry->getObjectAccessor<App::ClientInfo>(
            NXInstallManager::ClientsComposition::clientInfo, false);
        auto* entryClient = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
        // A GUID answers only for the installer's re-install of that same
        // client: the entry names the client whose GUID it carries. The
        // Hubnode's own GUID is in every answer the Hubnode gives, so it
        // proves nothing: a remote installer never re-installs the Hubnode's
        // own client by it.
        credential = passwordMatches(entryClient, *m_pClient, m_pDBTran) ||
                     (operation == NXInstallManager::INSTALL_CLIENT && m_pCache->GetRequestFromInstaller() &&
                      clientId != NX_HUBNODE_CLIENT_ID &&
                      namesRecordedClient(m_pCache->GetClientName(), *m_pClient, m_pDBTran) &&
                      guidMatches(entryClient, *m_pClient, m_pDBTran));
        // The client's own credential identifies the peer (a password that
        // matched has said so already; a GUID says so here): the request's
        // log lines are no longer capped.
        if (credential)
            EvRequestLogHold::PeerIdentified();
    }

    bool admitted = false;
    bool mayRun = false;
    unsigned long refusal = NX_MSG_REQUESTER_NOT_ADMITTED;
    switch (needed) {
    case Presents::Nothing:
        mayRun = true;
        admitted = recorded && (userWithRight || credential);
        break;
    case Presents::NewClientPolicy:
        // The requester creates the client: with secure agent install on it
        // logs in, or brings a valid authcode or a push-install job that
        // lists the client.
        mayRun = m_pCache->GetClientAuthenticationEnabled() != 1 || m_pCache->GetUserID(false) > 0 ||
                 m_pCache->IsValidAuthcodeSet();
        admitted = mayRun;
        refusal = NX_MSG_INVALID_AUTHCODE;
        // Without a user (a login, or a push-install job listing the entry)
        // the client's host name is only what this request states: a
        // response pushed to it goes back only where the request came from.
        if (mayRun && m_pCache->GetUserID(false) < 1)
            m_pCache->SetClientCreatedForUnidentifiedPeer();
        break;
    case Presents::UserOrCredential:
        // A wrong credential and an unknown client get the same answer.
        mayRun = admitted = userWithRight || credential;
        break;
    case Presents::User:
        mayRun = admitted = userWithRight;
        break;
    }
    if (admitted)
        m_pCache->SetRequesterAdmittedForClient();
    if (mayRun) {
        m_bRequesterChecked = true;
        m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Remote requester for client [%s], operation [%d]: %s.",
                            m_pCache->GetClientName().c_str(), operation,
                            admitted ? "admitted for the client" : "may run the operation");
        return true;
    }
    m_bRequesterRefused = true;
    m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Remote requester is not admitted for client [%s], operation [%d].",
                        m_pCache->GetClientName().c_str(), operation);
    if (needed == Presents::UserOrCredential)
        recordCredentialRefusal(recorded);
    else if (!RecordLoginNotChecked(NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                                    refusal == NX_MSG_INVALID_AUTHCODE ? refusal : NX_MSG_NO_USER))
        RecordClientError(refusal, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    return false;
}

bool NXInstallManagerClient::RecordLoginNotChecked(int level, unsigned long code)
{
    const char* loginError = m_pCache->GetUserLoginError();
    if (!m_pCache->IsUserLoginNotChecked() || loginError == nullptr || *loginError == '\0' ||
        m_pCache->GetUserID(false) >= 1)
        return false;
    std::snprintf(m_szLocText, sizeof m_szLocText, "%s", loginError);
    m_pCache->SetClientError(static_cast<long long>(code), m_szLocText, level);
    return true;
}

void NXInstallManagerClient::recordCredentialRefusal(bool recorded)
{
    const int level = NXInstallManager::KEL_ERROR_LEVEL_ERROR;
    const std::string name = m_pCache->GetClientName();
    // A login that the request brought and that failed: its own text.
    const char* loginError = m_pCache->GetUserLoginError();
    if (m_pCache->GetUserID(false) < 1 && !m_pCache->GetXMLUserAuthAccount(nullptr).empty() && loginError &&
        *loginError) {
        m_pCache->SetClientError(static_cast<long long>(NX_MSG_NO_USER), loginError, level);
        return;
    }
    // A logged-in user without the right on a recorded client is told so.
    if (recorded && m_pCache->GetUserID(false) > 0) {
        RecordClientError(NX_MSG_REQUESTER_NOT_ADMITTED, level);
        return;
    }
    // An uninstalled client keeps its row, marked deleted: a requester that
    // proves its credential or a user's right on it is told that it is
    // uninstalled. Anyone else gets one answer for a wrong credential, none,
    // an unknown client and an uninstalled one.
    bool proven = false;
    if (!recorded && !name.empty()) {
        NXClient row(name, false, 0);
        bool deleted = false;
        unsigned long id = 0;
        if (row.lookup(m_pDBTran) == 0 && row.isDeleted(deleted, m_pDBTran) == 0 && deleted &&
            row.getClientId(id, m_pDBTran) == 0 && id != 0 && id != NX_HUBNODE_CLIENT_ID) {
            auto* info = m_pRequestEntry ? m_pRequestEntry->getObjectAccessor<App::ClientInfo>(
                                               NXInstallManager::ClientsComposition::clientInfo, false)
                                         : nullptr;
            auto* entryClient = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
            proven = passwordMatches(entryClient, row, m_pDBTran) || IsRequesterAdmittedForClient(m_pCache, id);
        }
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Client [%s]: %s.", name.c_str(),
                        proven ? "the requester proved its right, but the client is uninstalled"
                               : "no credential or user with the right was presented, or a wrong one");
    char text[sizeof m_szLocText] = {};
    EvGetLocText(proven ? NX_MSG_CLIENT_UNINSTALLED : NX_MSG_WRONG_CLIENT_CREDENTIAL, text, sizeof text,
                 static_cast<unsigned long>(m_pCache->GetLocaleID()), name.c_str());
    m_pCache->SetClientError(static_cast<long long>(NX_MSG_REQUESTER_NOT_ADMITTED), text, level);
}
