// The client worker's post-install properties of a new client and the user
// activation of laptop clients.
#include <cstring>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "platform/activation/UserActivationOperations.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/ApiMessages.h"
#include "platform/security/EvSecurity.h"

namespace {

using NXInstallManager::ClientsComposition;
using UserActivation::ACTIVATE_FROM_INSTALL;
using UserActivation::UserActivationOperations;

// Stands in for the authorization code in log lines. Its fixed length keeps both the code and its
// length out of the log; ValidateActivation prints it whether or not a code was given.
constexpr const char* kMasked = "********";

// Release 16 is the first whose new clients get post-install properties.
constexpr int kLastReleaseWithoutPostInstall = 15;
// Service pack 20 is the first that knows LZO compression.
constexpr int kFirstSPWithLZO = 20;

// Three result codes count as success, so an install for a user already associated with the laptop
// does not fail. ActivateUser applies this to its check and to the real activation alike;
// DeactivateUser accepts only code 0.
bool isActivationSuccess(int result)
{
    return result == UserActivation::ACTIVATE_SUCCESS || result == UserActivation::ACTIVATE_ALREADY_ASSOCIATED ||
           result == UserActivation::ACTIVATE_REASSOCIATED;
}

} // namespace

// Without a response entry the text is dropped silently, so ActivateUser can call this without
// testing for one first.
void NXInstallManagerClient::setActivationDetails(const std::string& details)
{
    if (!m_pResponseEntry)
        return;
    auto* info = m_pResponseEntry->getObjectAccessor<NXInstallManager::UserActivationInfo>(
        ClientsComposition::userActivation, true);
    if (info)
        info->setstring(NXInstallManager::UserActivationInfo::activationDetails, details);
}

// ==== Post-install properties ========================================================

bool NXInstallManagerClient::UpdateClientProps()
{
    // An early true from this method means there was nothing to do; false means a step failed. The
    // steps before a failure have already written through m_pDBTran, so undoing them is left to
    // whoever owns that transaction.
    if (m_pCache->GetClientReleaseId() <= kLastReleaseWithoutPostInstall)
        return true;
    std::string guid;
    // A client counts as new when it used the builtin certificate, or when it is virtual and the
    // input XML gives no GUID or an empty one. A virtual client with a GUID and no builtin
    // certificate is therefore existing and gets none of the properties below. The GUID is looked
    // up only when the first test fails and the client is virtual.
    const bool newClient =
        m_pCache->IsBuiltinCertUsed() || (m_bVirtualClient && (!m_pCache->GetInputXMLClientGUID(guid) || guid.empty()));
    if (!newClient || !m_pCache->IsInstallRequestByInstaller()) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Skipped UpdateClientProps for the existing client");
        return true;
    }
    const unsigned long clientId = m_pCache->GetClientId();
    ClientProperties props(clientId);
    const int spId = m_pCache->GetClientSPId();
    // Service pack 19 only logs the skip and still goes on to the remaining properties; service
    // pack 20 sets the compression, and a failure there ends the method.
    if (spId < kFirstSPWithLZO) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Skipped setting LZO Compression for SP[%d] client[%d]", spId,
                            static_cast<int>(clientId));
    } else {
        m_nDBRetCode = props.setLZOCompression(1, m_pDBTran);
        if (m_nDBRetCode != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to set LZO Compression information for client [%d]",
                                static_cast<int>(clientId));
            return false;
        }
    }
    // Has to succeed before the two message objects below are built and serialized. By now the
    // compression property may already be set.
    if (CNMessageBase::Initialize() != 0) {
        m_nxLog.LogMessage(__func__, NX_LOG_ERROR, "Failed to initialize PostInstallClientProperties");
        return false;
    }

    // The organization's authorization code is kept only in its stored
    // (encrypted) form, and logged as asterisks.
    Api::PostInstallClientProperties properties;
    // A twin of `properties` made only for the log: it gets the mask wherever the real message
    // gets the stored code. A field added to one that should appear in the log has to be added to
    // the other, and any secret must be masked here.
    Api::PostInstallClientProperties shown;
    std::string authCode = m_pCache->GetAuthCode();
    if (!authCode.empty()) {
        std::string stored;
        const int rc = UtilEncrypt(authCode.c_str(), stored);
        // Overwrites this local copy once the encryption has read it. The wipe comes before the
        // test of `rc`, so it also happens when the encryption fails.
        std::fill(authCode.begin(), authCode.end(), '\0');
        if (rc != 0) {
            m_nxLog.LogMessage(__func__, NX_LOG_ERROR, "Failed to initialize PostInstallClientProperties");
            return false;
        }
        properties.setstring(Api::PostInstallClientProperties::authCode, stored);
        shown.setstring(Api::PostInstallClientProperties::authCode, kMasked);
    }
    std::string xml, xmlShown;
    properties.serialize(xml);
    shown.serialize(xmlShown);
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "PostInstallClientProperties request %s", xmlShown.c_str());
    // Runs even without an authorization code; the message is then serialized with no field set.
    m_nDBRetCode = props.setPostInstallProperties(m_pCache->GetUserID(false), xml, m_sError, m_pDBTran);
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to set PostInstallClientProperties: %s", m_sError.c_str());
        return false;
    }

    std::string roles;
    // A nonzero answer here is no error: the roles are then left alone and the method goes on.
    if (XmlUtils::GetCustomRolesProp(m_pCache->GetClientSetup(), roles) == 0) {
        // Prefers the property record the worker already holds and falls back to the local one.
        // The error text below must come from the same object that made the failing call, hence
        // the reference.
        ClientProperties& target = m_pClientProps ? *m_pClientProps : props;
        m_nDBRetCode = target.setCustomRolesProp(roles, m_pDBTran);
        if (m_nDBRetCode != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to set custom roles property: %s",
                                target.getErrorString(m_nDBRetCode));
            return false;
        }
    }

    const int sourceClientId = m_pCache->GetSourceClientId();
    // Carries access control over from the source client only if the request names one, the user
    // is known and that user may manage the source. A missing user or missing right is logged and
    // the method still answers true; only a failed database update makes it fail. The id test
    // comes first so that the security check never runs with a user id below 1.
    if (sourceClientId >= 1) {
        const int userId = m_pCache->GetUserID(false);
        if (userId < 1) {
            m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "User info is missing to client access control for client [%d]",
                                static_cast<int>(clientId));
        } else if (EvSecurityCheck(0).canManageClient(userId, NXCache::GetOrbisId(),
                                                      static_cast<unsigned long>(sourceClientId)) == 1) {
            if (NxInstallManagerDBWriter(m_pDBTran).UpdateClientAccessControl(
                    clientId, static_cast<unsigned long>(sourceClientId)) != 0) {
                m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to update access client access control for [%d]",
                                    static_cast<int>(clientId));
                return false;
            }
            m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                                "Successfully updated client access control for privileged Client id [%ld] accessed "
                                "Client id [%ld].",
                                static_cast<long>(clientId), static_cast<long>(sourceClientId));
        } else {
            m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "User [%d] cannot manage client [%d]", userId, sourceClientId);
        }
    }
    return true;
}

// ==== User activation ================================================================

bool NXInstallManagerClient::isActivationApplicable()
{
    // The tests go from cheap to costly: the feature switch, the kind of request, the laptop role
    // in the cache, and last a database lookup. The first one that settles the matter ends the
    // method.
    const std::string clientName = m_pCache->GetClientName();
    if (!m_pCache->IsUserActivationEnabled()) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                            "Skip user activation for client [%s] as the feature is not enabled.", clientName.c_str());
        return false;
    }
    const int requestType = m_pCache->GetRequestType();
    // The first match in this order gives the reason, and null means no exclusion applies. Only
    // the lowest bit of the upgrade flag counts: a flag of 3 gives 3 & 1 = 1 and skips activation,
    // while a flag of 2 gives 0 and does not.
    const char* reason = requestType == NXInstallManager::RequestType_DB_UPGRADE ? "DB Upgrade request"
                         : requestType == NXInstallManager::RequestType_NXD_SYNC ? "sync up request"
                         : m_pCache->IsAutoRegisteredClient()                    ? "auto register client request"
                         : (m_pCache->GetClientUpgradeFlag() & 1) != 0           ? "client upgrade/update request"
                                                                                 : nullptr;
    if (reason) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Skip user activation for client [%s] because it's %s.",
                            clientName.c_str(), reason);
        return false;
    }
    // The laptop role settles the question without the database, so a laptop whose client id is
    // still 0 passes here.
    if (m_pCache->IsLaptopBackupRole(false))
        return true;
    const unsigned long clientId = m_pCache->GetClientId();
    // From here only the client's database row can tell whether it is a laptop, and id 0 has no
    // row to ask.
    if (m_pCache->IsRequestByInstaller() || clientId == 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Skip user activation for non-laptop client [%s] (ID=%d).",
                            clientName.c_str(), static_cast<int>(clientId));
        return false;
    }
    NXClient client(clientId);
    bool laptop = false;
    // A failed lookup gives the same answer as a client that is no laptop, so ValidateActivation
    // then reports success and leaves the activation flag alone.
    if (client.isPersonalWorkstationEnabled(laptop, m_pDBTran) != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Couldn't find whether client [%s] (ID=%d) is a laptop",
                            clientName.c_str(), static_cast<int>(clientId));
        return false;
    }
    if (!laptop) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Client [%s] (ID=%d) is not a laptop. Skip user activation.",
                            clientName.c_str(), static_cast<int>(clientId));
        return false;
    }
    return true;
}

// Decides whether ActivateUser has work to do and leaves the answer in m_nActivationFlag: 1 for
// needed, 0 for not needed. When activation does not apply, the flag keeps its earlier value and
// the method still answers true; false means only that the flag could not be determined. It has to
// run before ActivateUser, which reads the flag.
bool NXInstallManagerClient::ValidateActivation()
{
    const unsigned long clientId = m_pCache->GetClientId();
    if (!isActivationApplicable()) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Activation is not applicable for this client [%d].",
                            static_cast<int>(clientId));
        return true;
    }
    const int userId = m_pCache->GetUserID(false);
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                        "Checking if activation is needed for laptop [%d] with user id [%d] auth code:[%s].",
                        static_cast<int>(clientId), userId, kMasked);
    bool needed = false;
    const auto result = UserActivationOperations::GetActivationFlag(userId, clientId, m_pCache->GetLocaleID(), needed,
                                                                    ACTIVATE_FROM_INSTALL, m_pDBTran);
    if (result.first != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Get Activation flag failed for client [%d] user [%d].",
                            static_cast<int>(clientId), userId);
        return false;
    }
    m_nActivationFlag = needed ? 1 : 0;
    if (needed)
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Activation will be continued for laptop [%d] with user [%d]",
                            static_cast<int>(clientId), userId);
    else
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Activation is not needed for laptop [%d] with user [%d].",
                            static_cast<int>(clientId), userId);
    return true;
}

// With `checkOnly` it asks which laptops the user already has; otherwise it sends an activation
// request. Both ways store their answer in the response entry and are judged by
// isActivationSuccess. A flag of -1 or 0 ends the call with false before the server operations are
// asked.
bool NXInstallManagerClient::ActivateUser(bool checkOnly, int planId)
{
    if (m_nActivationFlag == -1) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG,
                           "Activation is not applicable. Skipping all calls related to activation.");
        return false;
    }
    if (m_nActivationFlag == 0) {
        // A real activation that is not needed still puts an answer with state 0 and error 0 into
        // the response entry; check mode leaves the entry untouched.
        if (!checkOnly) {
            App::ActivateClientResp response;
            response.setint64(App::ActivateClientResp::activationState, 0);
            response.setint64(App::ActivateClientResp::errorCode, 0);
            std::string xml;
            response.serialize(xml);
            setActivationDetails(xml);
            m_nxLog.LogMessage(__func__, NX_LOG_INFO,
                               "Server determined that activation is not needed. Skipping activation.");
        }
        m_nxLog.LogMessage(__func__, NX_LOG_INFO,
                           "Server determined that activation is not needed. Skipping retrieval of clients owned by "
                           "the user.");
        return false;
    }
    const std::string clientName = m_pCache->GetClientName();
    const unsigned long clientId = m_pCache->GetClientId();
    const int userId = m_pCache->GetUserID(false);
    const int localeId = m_pCache->GetLocaleID();
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Activation Request received for laptop [%s] user [%d].",
                        clientName.c_str(), userId);
    // Serves both modes: the check fills it with the list of laptops, while activation first puts
    // the request XML in it and then reads the response from the same string.
    std::string answer;
    // Check mode without a user asks nothing and counts as done.
    UserActivation::ActivateResult result{UserActivation::ACTIVATE_SUCCESS, ""};
    if (checkOnly) {
        if (userId > 0) {
            m_nxLog.LogMessage(__func__, NX_LOG_INFO,
                               "Check Install requirement - Request to get list of laptops associated to the user.");
            int osType = NXKEL_OSTYPE_ANY;
            if (NXKelOperatingSystem(m_pDBTran).GetOSType(m_pCache->GetClientKELOSId(), osType) != 0) {
                m_nxLog.LogMessage(__func__, NX_LOG_INFO,
                                   "Get Os type failed. retrieving os types failed. setting it to all clients.");
                // Set again because a failed lookup may have changed the variable; the check then
                // covers all types.
                osType = NXKEL_OSTYPE_ANY;
            }
            result = UserActivationOperations::CheckIfAlreadyAssociated(userId, localeId, osType, answer,
                                                                        ACTIVATE_FROM_INSTALL, m_pDBTran, 1);
            m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Response : [%s]", answer.c_str());
        }
    } else {
        App::ActivateClientReq request;
        auto* requester =
            request.getObjectAccessor<NxEntities::RequesterEntity>(App::ActivateClientReq::requester, true);
        requester->getObjectAccessor<NxEntities::UserEntity>(NxEntities::RequesterEntity::user, true)
            ->setint64(NxEntities::UserEntity::userId, userId);
        requester->getObjectAccessor<NxEntities::LocaleEntity>(NxEntities::RequesterEntity::locale, true)
            ->setint64(NxEntities::LocaleEntity::localeId, localeId);
        auto* client = request.getObjectAccessor<NxEntities::ClientEntity>(App::ActivateClientReq::client, true);
        client->setint64(NxEntities::ClientEntity::clientId, static_cast<long long>(clientId));
        client->setstring(NxEntities::ClientEntity::clientName, clientName);
        auto* user = request.getObjectAccessor<NxEntities::UserEntity>(App::ActivateClientReq::user, true);
        user->setint64(NxEntities::UserEntity::userId, userId);
        const std::string account = m_pCache->GetClientAuthUserAccount(false);
        // The account name is sent only along with a real user id; otherwise the user part carries
        // just the id.
        if (userId != 0 && !account.empty())
            user->setstring(NxEntities::UserEntity::userName, account);
        request.setint64(App::ActivateClientReq::activationMode, 3);
        request.setint64(App::ActivateClientReq::invokedFrom, 1);
        // A plan id of 0 or below leaves the plan out of the request altogether.
        if (planId > 0)
            request.getObjectAccessor<NxEntities::PlanEntity>(App::ActivateClientReq::plan, true)
                ->setint64(NxEntities::PlanEntity::planId, planId);
        m_nDBRetCode = request.serialize(answer);
        // Leaves before setActivationDetails, so the response entry gets no details from a request
        // that could not be built.
        if (m_nDBRetCode != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                                "Failed to serialize user activation request XML for client [%s]", clientName.c_str());
            return false;
        }
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Activation Request : [%s]", answer.c_str());
        result = UserActivationOperations::ActivateUser(answer, ACTIVATE_FROM_INSTALL, nullptr);
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Activation Response : [%s]", answer.c_str());
    }
    // Stored before the result is judged, so the response entry also carries the answer of a
    // failed operation.
    setActivationDetails(answer);
    if (isActivationSuccess(result.first)) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Successfully executed operation for user [%d] from client [%s]",
                            userId, clientName.c_str());
        return true;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                        "Failed to execute operation for user [%d] from client [%s] with error [%d] [%s]", userId,
                        clientName.c_str(), static_cast<int>(result.first), result.second.c_str());
    return false;
}

// Does not look at m_nActivationFlag, so unlike ActivateUser it needs no earlier
// ValidateActivation.
bool NXInstallManagerClient::DeactivateUser()
{
    const int userId = m_pCache->GetUserID(false);
    const unsigned long clientId = m_pCache->GetClientId();
    const auto result = UserActivationOperations::DeactivateUser(userId, clientId, m_pCache->GetLocaleID(), nullptr,
                                                                 ACTIVATE_FROM_INSTALL, 0);
    if (result.first != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                            "Failed to deactivate user [%d] from client [%d] with error [%d] [%s]", userId,
                            static_cast<int>(clientId), static_cast<int>(result.first), result.second.c_str());
        return false;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Successfully deactivated user [%d] from client [%d]", userId,
                        static_cast<int>(clientId));
    return true;
}

bool NXInstallManagerClient::UpdateUserActivationStatus(int planId)
{
    // With the feature off, neither direction is tried and the answer is success.
    if (!m_pCache->IsUserActivationEnabled())
        return true;
    const bool uninstall = m_pCache->IsUninstallOperation();
    const bool done = uninstall ? DeactivateUser() : ActivateUser(false, planId);
    if (!done) {
        // A warning of the entry: the operation itself succeeded.
        const unsigned long id = uninstall ? NX_MSG_USER_DEACTIVATION_FAILED : NX_MSG_USER_ACTIVATION_FAILED;
        // Zero-filled, so the warning has an empty text rather than garbage if no localized text
        // is written.
        char text[1024] = {};
        EvGetLocText(id, text, sizeof(text), static_cast<unsigned long>(m_pCache->GetLocaleID()));
        m_pCache->SetClientError(static_cast<long long>(id), text, NXInstallManager::KEL_ERROR_LEVEL_WARNING);
    }
    return done;
}
