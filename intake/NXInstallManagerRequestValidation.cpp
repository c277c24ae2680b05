// Request-level validation and the requesting user's rights: done once per
// request, before any client entry is touched. The user's right on each
// single client is checked again by the client operations themselves.
#include "application/NXInstallMgrCommon.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NXPackageIds.h"
#include "foundation/NXYLogin.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/log/EvLocText.h"

using NXInstallManager::ClientAuthentication;
using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using NXInstallManager::HubnodeInfo;
using NxEntities::ClientEntity;

namespace {

// Completes and checks a request, then decides whether its user may go on.
// InitializeAndValidateXML fills the gaps in m_pRequest first and validates the completed request
// second, leaving the Hubnode's names, the instance name and the chosen database packages in the
// cache. IsClientConfigAllowed belongs after it and refuses to run until m_bInitialized is set. It
// leaves the decision to CheckUserCapability, which tries one ground for passing after another
// and, when none holds, writes the refusal into the response's error.
constexpr const char* kHubnodePlaceholder = "@@HUBNODE@@";

// The Hubnode's own client in the request's hubnodeInfo, or null.
ClientEntity* requestHubnodeClient(ClientSetup* request, bool create)
{
    // With create false the request stays as it is and a missing hubnodeInfo or hubnodeClient
    // gives null; with create true both levels are added to the request.
    auto* info = request->getObjectAccessor<HubnodeInfo>(ClientSetup::hubnodeInfo, create);
    return info ? info->getObjectAccessor<ClientEntity>(HubnodeInfo::hubnodeClient, create) : nullptr;
}

// Tests presence, not content: a name that is set to an empty string still counts. Null gives
// false, so the result of requestHubnodeClient can be passed in directly.
bool hasBothNames(const ClientEntity* entity)
{
    return entity && entity->isSet(ClientEntity::clientName) && entity->isSet(ClientEntity::hostName);
}

} // namespace

bool NXInstallManagerClientProcessor::InitializeAndValidateXML()
{
    // Started before validation because the Hubnode lookups further down work on m_pDBTran.
    // Neither outcome ends the transaction in this method.
    StartTransaction();
    m_log.LogMessage(__func__, NX_LOG_INFO, "XML Validation started for the clients.");
    if (NXCache::GetOrbisId() == 0) {
        SetError(__func__, "Could not get the orbis id from the registry during the install of client. This "
                           "operation is valid on HN only");
        return false;
    }
    // The order matters: ValidateGlobalInfoFromXml refuses a request without a request type, and
    // FillMissingElements is what supplies a missing one.
    if (FillMissingElements() && ValidateGlobalInfoFromXml()) {
        // Set only after both steps succeed; IsClientConfigAllowed and GetResultSummary refuse to
        // work without it.
        m_bInitialized = true;
        m_log.LogMessage(__func__, NX_LOG_INFO, "XML Validation succeeded for client(s).");
        return true;
    }
    responseError()->setint64(NXInstallManager::KELError::errorCode, -1);
    return false;
}

// Writes the defaults into the request itself, so later steps read them like values the sender
// gave. It has no failing path; the result only lets it be chained with the validation.
bool NXInstallManagerClientProcessor::FillMissingElements()
{
    ClientSetup* request = m_pRequest;
    // This has to come before the general default below. An INSTALL_CLIENT request without a type
    // becomes a pre-declare request here and so no longer meets the next test, which then catches
    // the other operations only.
    if (request->getint64(ClientSetup::operationType) == NXInstallManager::INSTALL_CLIENT &&
        !request->isSet(ClientSetup::requestType)) {
        request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_PRE_DECLARE_CLIENT);
        m_log.LogMessage(__func__, NX_LOG_INFO,
                         "Request type is missing from XML, assuming it is a pre-declare client request");
    }
    if (!request->isSet(ClientSetup::requestType)) {
        m_log.LogMessage(__func__, NX_LOG_INFO,
                         "Request type is missing from XML. overwrite it with RequestType_CLIENT_WITH_PACKAGES");
        request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
    }
    // Read before the default of 1 is written below, otherwise every request would seem to have
    // named a remote client. An explicit 0 counts as not given and is kept as 0.
    m_bRemoteClientGiven =
        request->isSet(ClientSetup::remoteClient) && request->getint64(ClientSetup::remoteClient) != 0;
    if (!request->isSet(ClientSetup::remoteClient))
        request->setint64(ClientSetup::remoteClient, 1);
    // Handed over only now, so that the cache gets the type after defaulting and not a missing
    // one.
    m_cache.SetRequestType(static_cast<int>(request->getint64(ClientSetup::requestType)));
    if (auto* auth = request->getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, false))
        m_cache.SetClientAuthenticationInfo(auth, true);

    if (!m_cache.GetRequestFromInstaller()) {
        m_log.LogMessage(__func__, NX_LOG_INFO, "Given XML is from user. It might have some incomplete entries");
        request->setXmlWriteFlag(true);
        auto* user = request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true);
        user->setXmlWriteFlag(true);
        // Writing 0 over 0 changes no value; it turns a field that may be absent into one that is
        // explicitly set. The locale id and stopOnFailure below are treated the same way.
        if (user->getint64(NxEntities::UserEntity::userId) == 0)
            user->setint64(NxEntities::UserEntity::userId, 0);
        if (request->getint64(ClientSetup::localeId) == 0)
            request->setint64(ClientSetup::localeId, 0);
        // A request for the default XML gets an empty Hubnode name and one blank client entry to
        // serve as the template. The list is created if needed, and the entry is added behind any
        // already there.
        if (request->getint64(ClientSetup::operationType) == NXInstallManager::GET_DEFAULT_XML) {
            request->setstring(ClientSetup::hubnodeName, "");
            CNMessageBase& entry = request->getlistobject(ClientSetup::clients, true)->append();
            entry.setXmlWriteFlag(true);
        }
        if (request->getint64(ClientSetup::stopOnFailure) == 0)
            request->setint64(ClientSetup::stopOnFailure, 0);
        if (request->getstring(ClientSetup::instanceName).empty())
            request->setstring(ClientSetup::instanceName, NXPI_Focus::getFocus());

        // Decided once, before either name is replaced. If only hostName is set, to "hn1", both is
        // false and both names come from the platform. Tested again after clientName had been
        // filled in, it would be true and "hn1" would stay beside a platform client name.
        const bool both = hasBothNames(requestHubnodeClient(request, false));
        ClientEntity* hubnode = requestHubnodeClient(request, true);
        // A complete pair is kept name by name: with clientName "(null)" and hostName "hn1", only
        // clientName is replaced. The literal text "(null)" is treated like an empty name.
        auto replace = [&](CNFieldKey key, const std::string& platformValue) {
            const std::string& value = hubnode->getstring(key);
            if (!both || value.empty() || value == "(null)")
                hubnode->setstring(key, platformValue);
        };
        replace(ClientEntity::clientName, NXPI_PlatformBase::getHubnodeHostClientName());
        replace(ClientEntity::hostName, NXPI_PlatformBase::getHubnodeHostHostName());
    }
    return true;
}

bool NXInstallManagerClientProcessor::ValidateGlobalInfoFromXml()
{
    ClientSetup* request = m_pRequest;
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "XML Validation for global elements started");
    if (!request->isSet(ClientSetup::requestType)) {
        SetError(__func__, "Some client elements are missing from XML. Please check XML format");
        return false;
    }
    std::string hostName, clientName;
    // The names in hubnodeInfo are used only as a pair. Otherwise the host name comes from the
    // request's hubnodeName and clientName stays empty.
    if (const ClientEntity* hubnode = requestHubnodeClient(request, false); hasBothNames(hubnode)) {
        hostName = hubnode->getstring(ClientEntity::hostName);
        clientName = hubnode->getstring(ClientEntity::clientName);
    } else {
        hostName = request->getstring(ClientSetup::hubnodeName);
    }
    // An unreplaced placeholder counts as no name at all. The cache is told that the host name was
    // not in the request, since afterwards hostName no longer shows it.
    if (hostName.empty() || hostName == kHubnodePlaceholder) {
        hostName = NXPI_PlatformBase::getHubnodeHostHostName();
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "HN name is missing from XML, and set to [%s] based on HN registry",
                          hostName.c_str());
        m_cache.SetHNHostNameMissing();
    }

    // Cleared before the scan, so that a request without a database package does not keep an
    // earlier selection.
    m_cache.SetDBPackageSelected("", 0);
    if (CNMessageList* clients = request->getlistobject(ClientSetup::clients, false)) {
        for (CNMessageBase& item : *clients) {
            auto& entry = static_cast<ClientsComposition&>(item);
            std::string label;
            XmlUtils::GetClientName(&entry, label);
            auto* components =
                entry.getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, false);
            CNMessageList* packages =
                components ? components->getlistobject(NXInstallManager::Components::packages, false) : nullptr;
            // Entries without components or a package list are normal here and are passed over,
            // not reported.
            if (!packages)
                continue;
            for (const CNMessageBase& package : *packages) {
                const unsigned long id =
                    static_cast<unsigned long>(package.getint64(NXInstallManager::PackageInformation::packageId));
                // The scan does not stop at a match: each matching package is passed to the cache
                // in list order, with the label of its client.
                if (id == 0 || !IsNonHN_DBPackage(id))
                    continue;
                m_cache.SetDBPackageSelected(label, static_cast<int>(id));
                m_log.LogMessageV(__func__, NX_LOG_DEBUG, "DB package [%d] is selected for client [%s].",
                                  static_cast<int>(id), label.c_str());
            }
        }
    }

    m_cache.GetClientAuthenticationEnabled();
    m_cache.GetUserID(false);

    // The scan above accepts a missing list, so its absence is first reported here. This holds for
    // GET_DEFAULT_XML too, which is exempt only from the name checks below.
    if (!request->isSet(ClientSetup::clients)) {
        SetError(__func__, "Client composition is missing from XML. Please check XML format");
        return false;
    }
    const auto operation = request->getint64(ClientSetup::operationType);
    if (operation != NXInstallManager::GET_DEFAULT_XML) {
        // Either name is enough. As an empty host name was already replaced from the platform,
        // this fails only if that gave nothing either.
        if (hostName.empty() && clientName.empty()) {
            SetError(__func__, "Hubnode host name is missing from XML");
            return false;
        }
        if (operation == NXInstallManager::INSTALL_CLIENT) {
            const std::string instance = request->getstring(ClientSetup::instanceName);
            if (instance.empty()) {
                SetError(__func__, "Instance name is missing from XML");
                return false;
            }
            m_cache.SetInstanceName(instance);
            // The host name wins; the client name stands in only when there is no host name.
            NXCache::SetHubnodeName(hostName.empty() ? clientName : hostName);
            // The database is asked only while the cache has no GUID. Failures in this block are
            // logged and do not fail the validation, and the GUID and the client name are fetched
            // independently, so one can be stored without the other.
            if (m_cache.GetHubnodeGUID().empty()) {
                NXClient hubnode(NX_HUBNODE_CLIENT_ID);
                if (int rc = hubnode.lookup(m_pDBTran)) {
                    m_log.LogMessageV(__func__, NX_LOG_ERROR, "HN lookup failed. Error %d", rc);
                } else {
                    std::string guid, name;
                    if (int g = hubnode.getGUIDStr(guid, m_pDBTran); g == 0)
                        m_cache.SetHubnodeGUID(guid);
                    else
                        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get GUID for HN [%s]. Error %d",
                                          hostName.c_str(), g);
                    if (int n = hubnode.getName(name, m_pDBTran); n == 0)
                        NXCache::SetHubnodeClientName(name);
                    else
                        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get client name for HN [%s]. Error %d",
                                          hostName.c_str(), n);
                }
            }
        } else if (GetHNHostNameFromDB() == kHNLookupFailed) {
            // Reached by operations other than INSTALL_CLIENT and GET_DEFAULT_XML, for which a
            // failed lookup of the Hubnode's host name in the database does end the validation.
            return false;
        }
    }
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "XML Validation for global elements succeeded.");
    return true;
}

// Returns true at the first ground that lets the request pass, so the order of the tests is part
// of the rule. A false result comes with an error already set in the response.
bool NXInstallManagerClientProcessor::CheckUserCapability()
{
    NX_YSDKLogin login(m_pDBTran, static_cast<unsigned long>(m_cache.GetLocaleID()));
    // The request's own fields (request type, flags, a job id) let it skip the
    // check only when it did not come from a remote peer.
    const bool remote = m_pRequest->getOrigin() == CNMessageOrigin::RemotePeer;
    if (m_cache.MaySkipUserCheck() || (!remote && m_cache.GetJobID() > 0)) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Skip client authentication...");
        return true;
    }
    if (m_cache.IsClientGUIDMatch()) {
        m_log.LogMessage(__func__, NX_LOG_INFO, "Skipped user capability check because of matching GUID.");
        return true;
    }
    // A request without an authentication block is asked about as one with an
    // empty block: the login's check refuses a missing one outright.
    ClientAuthentication noAuthentication;
    auto* requestAuth = m_pRequest->getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, false);
    if (!requestAuth)
        requestAuth = &noAuthentication;
    // Created in the response if absent: the login writes its answer there, and the enforced flag
    // and the cache are then fed from it.
    auto* responseAuth = m_pResponse->getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, true);
    const bool adminRequired = m_cache.IsAdminCapabilityRequired(nullptr);
    if (!login.GetClientAuthenticationInfo(requestAuth, responseAuth, adminRequired)) {
        SetError(__func__, "Unable to check whether authentication is enabled for HN");
        return false;
    }
    const bool enforced = responseAuth->getint64(ClientAuthentication::authenticationEnabled) != 0;
    bool requested = false;
    XmlUtils::IsUserAuthenticationRequested(m_pRequest, requested);
    // All three must be absent to pass without a user. With enforcement off and no authentication
    // requested, a required admin capability alone still leads on to the user check.
    if (!enforced && !requested && !adminRequired)
        return true;

    const auto operation = m_pRequest->getint64(ClientSetup::operationType);
    if (operation == NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS ||
        operation == NXInstallManager::UNINSTALL_PACKAGES || operation == NXInstallManager::UNINSTALL_CLIENT) {
        std::string name;
        unsigned long id = 0;
        m_cache.GetClientIDNameInXML(name, id);
        // An uninstall, or the check for one, of a client the database does not know passes here,
        // before the cache takes over the response's authentication data.
        if (!IsClientNameOrHostExists(name, m_pDBTran, &id)) {
            m_log.LogMessageV(__func__, NX_LOG_DEBUG,
                              "Skip client authentication. Client [%s] does not exists in the db", name.c_str());
            return true;
        }
    }
    // Level 1 is for the two check operations and for authentication that was requested but is not
    // enforced. INSTALL_CLIENT with enforcement on gives 2, CHECK_INSTALL_REQUIREMENTS with it on
    // gives 1, and INSTALL_CLIENT with it off but requested gives 1.
    const int level = (requested && !enforced) || operation == NXInstallManager::CHECK_INSTALL_REQUIREMENTS ||
                              operation == NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS
                          ? 1
                          : 2;
    // Replaces the request's own block, which FillMissingElements may have stored, so that the
    // user id is asked for with the login's answer in place.
    m_cache.SetClientAuthenticationInfo(responseAuth, true);
    const int userId = m_cache.GetUserID(false);
    // Zero and negative ids mean no user was established, and the authcode is then the last ground
    // left.
    if (userId >= 1) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "User ID has been set to [%d] for request from GUI", userId);
        m_pResponse->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
            ->setint64(NxEntities::UserEntity::userId, userId);
        return true;
    }
    if (m_cache.IsValidAuthcodeSet()) {
        m_log.LogMessage(__func__, NX_LOG_INFO,
                         "User ID is invalid but a valid organization authcode is set. Skipping security check");
        return true;
    }
    // A login that was not checked says so, whatever the authcode.
    const unsigned long id =
        m_cache.IsInvalidAuthcodeSet() && !m_cache.IsUserLoginNotChecked() ? NX_MSG_INVALID_AUTHCODE : NX_MSG_NO_USER;
    // Either branch has to leave its text in m_szLocText, which is what goes into the response
    // below.
    if (id == NX_MSG_NO_USER)
        noUserText();
    else
        EvGetLocText(id, m_szLocText, sizeof m_szLocText, m_cache.GetLocaleID());
    SetGlobalError(static_cast<long long>(id), m_szLocText, level);
    return false;
}

// The gate to call after InitializeAndValidateXML; without a successful run of that it reports an
// error and never asks about the user.
bool NXInstallManagerClientProcessor::IsClientConfigAllowed()
{
    if (!m_bInitialized) {
        SetError(__func__, "Called without initialization");
        return false;
    }
    m_log.LogMessage(__func__, NX_LOG_INFO, "Checking if the client(s) can be installed.");
    if (CheckUserCapability())
        return true;
    m_log.LogMessage(__func__, NX_LOG_ERROR, "Given user does not have rights to installs.");
    return false;
}
