// The client worker's validation of its entry: the drivers of the fill and
// check functions, the client entity and the components (which builds the
// entry's application processor). InitializeAndValidateXML is the one entry
// point the request processor calls.
#include <string>
#include <utility>

#include "client/NXInstallManagerClient.h"
#include "client/NXInstallManagerClientCheckSteps.h"
#include "foundation/NXInstallHostNames.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/message/NxEntitiesMessages.h"

using NXInstallManager::ClientsComposition;

namespace {

// A null block, an unset field and an explicit 0 all give false, so a flag that the entry leaves
// out reads the same as one it turns off.
bool isSetNonZero(const CNMessageBase* block, CNFieldKey key)
{
    return block && block->isSet(key) && block->getint64(key) != 0;
}

// An unset field and one set to an empty string both count as no text, and a null block is
// accepted. Callers can therefore use it before they take a value into the cache, without
// replacing what is there by an empty one.
bool hasText(const CNMessageBase* block, CNFieldKey key)
{
    return block && block->isSet(key) && !block->getstring(key).empty();
}

} // namespace

// Each return of false leaves a client error recorded: the admission's refusal, the error of the
// step that failed, the general "entry not valid" code, or the login or authcode error. A new
// early return has to record one as well, or the requester gets no reason.
bool NXInstallManagerClient::InitializeAndValidateXML()
{
    // The zero matters: the test after the read runs whatever getNumber returned, so duplicates
    // stay off when no value was written.
    unsigned long allowDuplicate = 0;
    if (NXPlatformInfo::getNumber("Hubnode", "nAllowDuplicateHostName", &allowDuplicate) == 1)
        m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Registry flag to allow duplicate client name is %s",
                            allowDuplicate != 0 ? "enabled" : "disabled");
    // The cache is only ever switched on here. A setting of 0 does not call the setter with false,
    // so a flag raised elsewhere is kept.
    if (allowDuplicate != 0)
        m_pCache->SetAllowDuplicateHostName(true);
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "XML initialization and client validation started.");

    // An entry that the request's admission refused (a secret in no form
    // this Hubnode takes, whose value is wiped already, or a text of a
    // package node that is too long or holds a control character): the
    // entry is answered with that refusal and nothing of it runs.
    if (const auto* refusal = static_cast<const NXInstallManager::KELError*>(
            std::as_const(*m_pRequestEntry).getObjectAccessor(ClientsComposition::error))) {
        // Only these two codes stop the entry here. An error object with another code does not,
        // and the entry goes on to the normal validation.
        const auto code = static_cast<unsigned long>(refusal->getint64(NXInstallManager::KELError::errorCode));
        if (code == NX_MSG_SECRET_NOT_ADMITTED || code == NX_MSG_TEXT_NOT_VALID) {
            const std::string& text = refusal->getstring(NXInstallManager::KELError::errorString);
            // The text is cut at its first line break: "field\nreason" gives "field" as the place
            // and "reason" as the cause. Without a break, find returns npos, substr(0, npos) takes
            // the whole text as the place, and the cause is empty.
            const std::size_t split = text.find('\n');
            const std::string where = text.substr(0, split);
            const std::string why = split == std::string::npos ? std::string() : text.substr(split + 1);
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "The entry is refused: %s %s", where.c_str(), why.c_str());
            RecordClientError(code, NXInstallManager::KEL_ERROR_LEVEL_ERROR, where.c_str(), why.c_str());
            return false;
        }
    }

    if (!ValidateXMLClientComposition()) {
        // A step that failed may have recorded its own, more exact error. The general code is
        // written only when none is set, so that it does not replace the exact one.
        if (!m_pCache->isClientErrorSet())
            RecordClientError(NX_MSG_ENTRY_NOT_VALID, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "XML validation is not succeeded.");
        return false;
    }
    // AdmitRequesterForClient passes local and in-process requests at once, so this check also
    // covers them: with client authentication on and no user, an authcode marked invalid refuses
    // the entry although its content validated.
    if (m_pCache->GetClientAuthenticationEnabled() == 1 && m_pCache->GetUserID(false) < 1 &&
        m_pCache->IsInvalidAuthcodeSet()) {
        // When the login could not be checked, its own error text is recorded under the authcode's
        // code and the call returns true. Otherwise it records nothing and the plain authcode
        // error is written instead.
        if (!RecordLoginNotChecked(NXInstallManager::KEL_ERROR_LEVEL_ERROR, NX_MSG_INVALID_AUTHCODE))
            RecordClientError(NX_MSG_INVALID_AUTHCODE, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
        return false;
    }
    // Set only once every check above has passed. Each refusal returns before this line and leaves
    // the flag as it was.
    m_bInitialized = true;
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Given XML is valid.");
    return true;
}

// Settles the operation and the override flags first, then validates the client information, then
// the components. The later steps read the operation and the client's state from the cache, so
// this order has to stay.
bool NXInstallManagerClient::ValidateXMLClientComposition()
{
    // This path ends after the identity, admission and host name checks. It takes neither the
    // operation type nor the override flags from the entry, and it does not reach
    // ValidateXMLComponents, so no application processor is created on it.
    if (m_pCache->IsNewFailoverHNClient(true)) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG,
                           "XML client composition validation started for fresh active failover HN client.");
        App::Client* client = nullptr;
        // The order of the tests is needed: the entity validation puts the client's name into the
        // cache, the lookup identifies the client, and the admission then reads from the cache
        // whether the client is recorded and under which id.
        if (!ValidateXMLClientEntity(client) || CheckIfClientExistInDB() != 0 || !AdmitRequesterForEntry() ||
            !HasHostNameForInstall())
            return false;
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG,
                           "XML client validation succeeded for fresh active failover HN client.");
        return true;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client composition validation started.");

    // This must come before anything that reads the operation. The fill steps, the choice of what
    // a remote requester must present and the component checks all go by the cached value, so a
    // later overwrite would admit the requester for one operation and run another.
    if (m_pRequestEntry->isSet(ClientsComposition::clientOperationType)) {
        const int operation = static_cast<int>(m_pRequestEntry->getint64(ClientsComposition::clientOperationType));
        m_pCache->SetClientOperation(operation);
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Overwriting KEL operation type with %d", operation);
    }
    // Both override flags can only be raised by the entry. A missing field or a 0 leaves the cache
    // as it is.
    if (isSetNonZero(m_pRequestEntry, ClientsComposition::overrideClientInfo)) {
        m_pCache->SetOverrideClientInfoFlag();
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Setting OverrideClientInfoFlag ");
    }
    if (isSetNonZero(m_pRequestEntry, ClientsComposition::overwriteClusterInfo)) {
        m_pCache->SetOverrideClusterInfoFlag();
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Setting overWriteClusterInfo flag ");
    }

    // The result can be ignored because the function returns true on every path.
    FillAppClientInfo();
    if (!ValidateXMLAppClientInfo()) {
        // A client that is not recorded has nothing in the database to go on with, so any failure
        // of its information ends the validation.
        if (!m_pCache->IsClientPreExist())
            return false;
        // A recorded client whose information does not pass goes on with
        // what the database knows of it, once it was identified and its
        // requester admitted; a client whose identity check failed after it
        // was found, or a refused requester, never does.
        if (m_bRequesterRefused || !m_bIdentityChecked || !m_bRequesterChecked)
            return false;
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                            "Client %s is already installed, and we are not asked to reinstall it",
                            m_pCache->GetClientName().c_str());
    } else if (m_pCache->GetInstallMode()) {
        // Reached only when the whole client information passed. A recorded client that goes on
        // with its database values takes the branch above and does not get this mark.
        m_bClientInfoValidated = true;
    }

    if (!FillComponents() || !ValidateXMLComponents())
        return false;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client composition validation succeeded.");
    return true;
}

// For GET_DEFAULT_XML the requester need not send any client information, so the missing block is
// created here. FillAppClient and FillClientEntity then build the levels below it.
bool NXInstallManagerClient::FillAppClientInfo()
{
    if (m_pCache->GetClientOperation() == NXInstallManager::GET_DEFAULT_XML)
        m_pRequestEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    return true;
}

bool NXInstallManagerClient::ValidateXMLAppClientInfo()
{
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client information validation started.");
    if (!FillAppClient())
        return false;
    // The result is held back instead of returned, so the property steps also run when the client
    // part failed. A recorded client may still go on after such a failure. Groups and update
    // schedule are reached only when both parts passed.
    const bool client = ValidateXMLAppClient();
    if (!FillAppClientProps())
        return false;
    const bool props = ValidateXMLAppClientProps();
    if (!client || !props)
        return false;
    if (!FillClientGroups() || !ValidateXMLClientGroups() || !FillUpdateSchedule() || !ValidateXMLUpdateSchedule())
        return false;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client information succeeded.");
    return true;
}

bool NXInstallManagerClient::FillAppClient()
{
    if (m_pCache->GetClientOperation() != NXInstallManager::GET_DEFAULT_XML)
        return true;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client inforamtion check started.");
    if (auto* info = m_pRequestEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false))
        info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client inforamtion check succeeded.");
    return true;
}

// There are two kinds of failure. Most return false at once. An operating system that does not
// pass on a recorded client only clears `result`: the remaining steps still run, and false is
// returned at the end, which ValidateXMLClientComposition can accept for a recorded client whose
// requester was admitted.
bool NXInstallManagerClient::ValidateXMLAppClient()
{
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation started.");
    bool result = true;
    App::Client* client = nullptr;
    // FillClientEntity sets `client` only for GET_DEFAULT_XML. For other operations
    // ValidateXMLClientEntity sets it, and it is not null once that call has succeeded, which the
    // steps below rely on.
    if (!FillClientEntity(client) || !ValidateXMLClientEntity(client) || CheckIfClientExistInDB() != 0)
        return false;
    // The client is identified and nothing is written yet: the requester is
    // admitted for it here or not at all.
    if (!AdmitRequesterForEntry())
        return false;
    // This has to follow the lookup, because a re-install may omit the host name and rely on the
    // recorded one.
    if (!HasHostNameForInstall())
        return false;
    // An uninstall needs none of the operating system, version, job results or basic data fields,
    // so they are neither filled nor checked for it.
    if (!m_pCache->GetUnInstallMode()) {
        const bool osFilled = FillOperatingSystem(client);
        const bool osValid = osFilled && ValidateXMLOperatingSystem(client);
        if (!osValid) {
            if (!m_pCache->IsClientPreExist())
                return false;
            result = false;
        }
        if (!FillVersionInfo(client) || !ValidateXMLVersionInfo(client) || !FillJobresultsDir(client) ||
            !ValidateXMLJobresultsDir(client) || !FillAppClientBasicDataTypes(client) ||
            !ValidateXMLAppClientBasicDataTypes(client))
            return false;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation succeeded.");
    return result;
}

bool NXInstallManagerClient::HasHostNameForInstall()
{
    // An install names the client's host; a re-install of a recorded client
    // may leave it out and keeps the host recorded for it (the identity check
    // took it into the cache).
    if (!m_pCache->GetInstallMode() || !m_pCache->GetClientHostName().empty())
        return true;
    // Other callers pass their own function name. The literal keeps this error under the entity
    // validation, where the host name is read.
    SetError("ValidateXMLClientEntity", "Host name has invalid values in the XML");
    return false;
}

bool NXInstallManagerClient::FillClientEntity(App::Client*& client)
{
    if (m_pCache->GetClientOperation() != NXInstallManager::GET_DEFAULT_XML)
        return true;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of client entity started.");
    auto* info = m_pRequestEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
    auto* entity = client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, true);
    // Name and host name are set to empty texts only when unset, so values that the requester sent
    // are kept. ValidateXMLClientEntity accepts the empty name for this operation only.
    if (!entity->isSet(NxEntities::ClientEntity::clientName))
        entity->setstring(NxEntities::ClientEntity::clientName, "");
    if (!entity->isSet(NxEntities::ClientEntity::hostName))
        entity->setstring(NxEntities::ClientEntity::hostName, "");
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "XML client validation of client entity succeeded");
    return true;
}

// Checks the entity and moves its names into the cache, which the identity check, the admission
// and the host name check read afterwards. On success `client` points to the entry's client.
bool NXInstallManagerClient::ValidateXMLClientEntity(App::Client*& client)
{
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of client entity started.");
    auto* info = m_pRequestEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
    if (!info) {
        SetError(__func__, "Client information is missing from the XML");
        return false;
    }
    client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, false);
    auto* entity =
        client ? client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, false) : nullptr;
    if (!entity) {
        SetError(__func__, "Client entity is missing from the XML");
        return false;
    }
    // A default XML request describes no particular client, so it returns before any name is
    // checked or cached.
    if (m_pCache->GetClientOperation() == NXInstallManager::GET_DEFAULT_XML)
        return true;
    if (!hasText(entity, NxEntities::ClientEntity::clientName)) {
        SetError(__func__, "Client name is missing from the XML");
        return false;
    }
    // The names reach the client record, the logs and the console: one that
    // holds a control character or is not UTF-8 is refused here, before any
    // of them is kept.
    for (const auto& [key, attribute] : {std::pair{NxEntities::ClientEntity::clientName, "clientName"},
                                         std::pair{NxEntities::ClientEntity::hostName, "hostName"},
                                         std::pair{NxEntities::ClientEntity::displayName, "displayName"}}) {
        const NXNameFault fault = UtilCheckName(entity->getstring(key), false);
        if (fault != NXNameFault::None) {
            ClientCheck check = StepContext();
            return clientidentity::refuseInvalidName(check, __func__, "the client entity", attribute,
                                                     UtilNameFaultText(fault));
        }
    }
    // An install without a host name is refused once the client is
    // identified (ValidateXMLAppClient): a recorded client keeps its host.
    // A trailing dot names the same host, so the host name is compared and
    // kept without it.
    if (hasText(entity, NxEntities::ClientEntity::hostName)) {
        // "node1.example.com." becomes "node1.example.com". The entity is rewritten too, so that
        // code reading the entry and code reading the cache see the same host. Without a host name
        // the cache is left alone.
        const std::string host = UtilHostNameWithoutTrailingDot(entity->getstring(NxEntities::ClientEntity::hostName));
        if (host != entity->getstring(NxEntities::ClientEntity::hostName))
            entity->setstring(NxEntities::ClientEntity::hostName, host);
        m_pCache->SetClientHostName(host);
    }
    if (hasText(entity, NxEntities::ClientEntity::newName))
        m_pCache->SetNewName(entity->getstring(NxEntities::ClientEntity::newName));
    if (hasText(entity, NxEntities::ClientEntity::displayName))
        m_pCache->SetClientDisplayName(entity->getstring(NxEntities::ClientEntity::displayName));
    m_pCache->SetClientName(entity->getstring(NxEntities::ClientEntity::clientName));
    // Unlike the override flags, this one is set either way: a missing field or a 0 stores false.
    m_pCache->SetIncludeDeconfiguredAgents(
        isSetNonZero(m_pRequestEntry, ClientsComposition::includeDeconfiguredAgents));
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of client entity succeeded.");
    return true;
}

bool NXInstallManagerClient::FillAppClientProps()
{
    // The client id is known by now because the lookup ran in ValidateXMLAppClient. An empty
    // property block is added only for a client without an id whose request does not come from the
    // installer.
    if (m_pCache->GetRequestFromInstaller() || m_pCache->GetClientId() != 0)
        return true;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client property check started.");
    if (auto* info = m_pRequestEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false))
        info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, true);
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client property check succeeded.");
    return true;
}

bool NXInstallManagerClient::ValidateXMLAppClientProps()
{
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client property validation started.");
    // Placed before the uninstall test, so the association is validated for an uninstall as well,
    // while the basic property fields are not.
    if (!ValidateXMLVMtoPMAssociation())
        return false;
    if (m_pCache->GetUnInstallMode())
        return true;
    App::ClientProps* props = nullptr;
    if (!FillAppClientPropertiesBasicDataTypes() || !ValidateXMLAppClientPropertiesBasicDataTypes(props))
        return false;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client property validataion succeeded.");
    return true;
}

bool NXInstallManagerClient::FillComponents()
{
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML package component check started.");
    if (!m_pRequestEntry->isSet(ClientsComposition::components)) {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "List of components is empty in the XML");
        // These operations may leave the list out, yet ValidateXMLComponents refuses most entries
        // without one. They get an empty list here so that they can pass on to the processor.
        const int operation = m_pCache->GetClientOperation();
        if (operation == NXInstallManager::GET_CLIENT_CONFIG || operation == NXInstallManager::GET_DEFAULT_XML ||
            operation == NXInstallManager::GET_CLIENT_LIST)
            m_pRequestEntry->getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, true);
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML package component check succeeded.");
    return true;
}

// Ends in one of three ways: true without an application processor when the operation has no
// packages to handle, false when a needed list is missing, or the result of CreateAppProcessor.
bool NXInstallManagerClient::ValidateXMLComponents()
{
    const int operation = m_pCache->GetClientOperation();
    // A sync request skips the packages, except for UNINSTALL_PACKAGES, which still needs its list
    // and a processor.
    if (m_pCache->GetRequestType() == NXInstallManager::RequestType_NXD_SYNC &&
        operation != NXInstallManager::UNINSTALL_PACKAGES) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Skipping for nxd synch client request.");
        return true;
    }
    // For these operations a component list in the entry is not looked at, and no processor is
    // created.
    switch (operation) {
    case NXInstallManager::MODIFY_CLIENT:
    case NXInstallManager::SYNC_PACKAGE_INFO:
    case NXInstallManager::MODIFY_CLIENT_OS:
    case NXInstallManager::DEACTIVATE_CLIENT:
    case NXInstallManager::SEND_JOB_STATUS:
    case NXInstallManager::UPDATE_THIRD_PARTY_PATCHES:
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Skipping for modify client request.");
        return true;
    default:
        break;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML validation of packages started.");
    const bool addOns = m_pRequestEntry->isSet(ClientsComposition::addOnComponents);
    // Either list is enough. With neither, INSTALL_CLIENT succeeds here without a processor, a
    // client in uninstall mode goes on to CreateAppProcessor, and an operation that is neither
    // exempt nor in uninstall mode is refused.
    if (!m_pRequestEntry->isSet(ClientsComposition::components) && !addOns) {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "List of components is empty in the XML");
        if (operation == NXInstallManager::INSTALL_CLIENT || operation == NXInstallManager::UPDATE_SP_VERSION) {
            m_nxLog.LogMessage(__func__, NX_LOG_INFO, "There are no components to process in the user XML");
            return true;
        }
        if (!m_pCache->IsClientUninstallMode()) {
            m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Components info is missing in  XML");
            // No error is set at this point, so InitializeAndValidateXML records the general
            // "entry not valid" code unless an earlier step left its own.
            return false;
        }
    }
    if (addOns)
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "AddOnComponents  are set in  XML");
    return CreateAppProcessor();
}
