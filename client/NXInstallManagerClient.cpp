// The per-client worker's life: built over one client entry of a request, its
// application processor, and the errors it records in the response entry.
#include "client/NXInstallManagerClient.h"

#include <new>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "client/NXInstallManagerClientCheckSteps.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/db/DBResult.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"

using NXInstallManager::KELError;

NXInstallManagerClient::NXInstallManagerClient(NXInstallManager::ClientsComposition* requestEntry,
                                               NXInstallManager::ClientsComposition* responseEntry, NXCache* cache,
                                               DBtran* tran)
    : m_pRequestEntry(requestEntry), m_pResponseEntry(responseEntry), m_pCache(cache), m_pDBTran(tran)
{
    if (m_pResponseEntry)
        m_pResponseEntry->setXmlWriteFlag(true);
    if (!m_pCache)
        return;
    if (m_pRequestEntry &&
        (m_pCache->GetClientOperation() == NXInstallManager::GET_DEFAULT_XML || !m_pCache->GetRequestFromInstaller()))
        m_pRequestEntry->setXmlWriteFlag(true);
    m_nxLog.SetLoggingDisabled(m_pCache->GetDisableLoggingFlag());
    m_nxLog.SetLogFileName(m_pCache->GetLogFileName());
}

NXInstallManagerClient::~NXInstallManagerClient()
{
    m_pClient.reset();
    m_pClientProps.reset();
    m_pAppProcessor.reset();
}

ClientCheck NXInstallManagerClient::StepContext()
{
    return {.worker = *this,
            .cache = *m_pCache,
            .tran = m_pDBTran,
            .log = m_nxLog,
            .request = m_pRequestEntry,
            .response = m_pResponseEntry,
            .dbRetCode = m_nDBRetCode,
            .client = m_pClient,
            .props = m_pClientProps,
            .blockClientOverride = m_nBlockClientOverride,
            .virtualClient = m_bVirtualClient};
}

bool NXInstallManagerClient::CreateAppProcessor()
{
    using NXInstallManager::ClientsComposition;
    auto* components =
        m_pRequestEntry->getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, false);
    CNMessageList* addOns = m_pRequestEntry->getlistobject(ClientsComposition::addOnComponents, false);
    m_pAppProcessor.reset(new (std::nothrow)
                              NXInstallManagerApplicationProcessor(components, addOns, m_pCache, m_pDBTran));
    if (!m_pAppProcessor) {
        SetError(__func__, "Memory allocation failed");
        return false;
    }
    if (!m_pAppProcessor->InitializeAndValidateXML())
        return false;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML validation of packages finished.");
    return true;
}

// ==== Errors =========================================================================

void NXInstallManagerClient::SetError(const char* function, const char* text)
{
    m_sError = text ? text : "";
    m_nxLog.LogMessage(function, NX_LOG_ERROR, m_sError);
}

void NXInstallManagerClient::ClearError()
{
    m_sError.clear();
    m_nDBRetCode = 0;
}

long long NXInstallManagerClient::GetKelErrorcode()
{
    auto* error = m_pResponseEntry->getObjectAccessor<KELError>(NXInstallManager::ClientsComposition::error, true);
    return error ? error->getint64(KELError::errorCode) : 0;
}

// ==== The response entry =============================================================

void NXInstallManagerClient::SetClientErrorInResponse(KELError& error)
{
    using NXInstallManager::ClientsComposition;
    // Stored secrets of the client (its password and GUID) go back only to a
    // requester admitted for it, and only for an entry that succeeded.
    const bool errorRecorded = error.getint64(KELError::errorCode) != 0 &&
                               error.getint64(KELError::errorLevel) == NXInstallManager::KEL_ERROR_LEVEL_ERROR;
    const bool secrets = m_bEntrySucceeded && !errorRecorded && m_pCache->IsRequesterAdmittedForClient();

    // A failed entry's work is rolled back before its answer is written: a
    // client row that the entry itself made is gone then, and its id would
    // name nothing (or, later, another client). Such an entry answers the
    // client id 0, as for a client that was never recorded; a client that
    // stays recorded keeps its id.
    auto clientId = static_cast<std::int64_t>(m_pCache->GetClientId());
    if (!m_bEntrySucceeded && clientId > 0 &&
        NXClient(static_cast<unsigned long>(clientId)).lookup(m_pDBTran) == NXDB_NO_ROW)
        clientId = 0;

    NxEntities::ClientEntity entity;
    entity.setXmlWriteFlag(true);
    entity.setint64(NxEntities::ClientEntity::clientId, clientId);
    entity.setstring(NxEntities::ClientEntity::clientName, m_pCache->GetClientName());
    entity.setstring(NxEntities::ClientEntity::hostName, m_pCache->GetClientHostName());
    entity.setstring(NxEntities::ClientEntity::GUID, secrets ? m_pCache->GetClientGUID() : std::string());

    auto* info = m_pResponseEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, true) : nullptr;
    if (client) {
        client->setObjectAccessor(App::Client::clientEntity, entity);
        if (m_pClient) {
            int port = 0;
            if (m_pClient->getNXDPort(port, m_pDBTran) == 0 && port != 0)
                client->setint64(App::Client::nxdPort, port);
            port = 0;
            if (m_pClient->getevmgrcPort(port, m_pDBTran) == 0 && port != 0)
                client->setint64(App::Client::evmgrcPort, port);
            // The client row keeps the password in its stored form, which is
            // what the client sends back; it is passed on as it is.
            std::string password;
            if (secrets && m_pClient->getPassword(password, m_pDBTran) == 0 && !password.empty())
                client->setstring(App::Client::password, password);
        }
    }

    // A virtual client's physical nodes as the request gave them.
    auto* requestInfo = m_pRequestEntry
                            ? m_pRequestEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
                            : nullptr;
    if (requestInfo && info) {
        const auto* props = requestInfo->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false);
        const CNMessageList* nodes = requestInfo->getlistobject(App::ClientInfo::physicalClients, false);
        if (props && props->getint64(App::ClientProps::isVirtualClient) != 0 && nodes && !nodes->empty())
            info->setlistobject(App::ClientInfo::physicalClients, *nodes);
    }

    auto* response = m_pResponseEntry->getObjectAccessor<KELError>(ClientsComposition::error, true);
    if (!response)
        return;
    const long long code = error.getint64(KELError::errorCode);
    // Success writes code 0 unless the entry already carries a code.
    if (code != 0 || response->getint64(KELError::errorCode) == 0)
        response->setint64(KELError::errorCode, code);
    if (code != 0) {
        const long long level = error.getint64(KELError::errorLevel);
        response->setint64(KELError::errorLevel, level);
        response->setstring(KELError::errorString, error.getstring(KELError::errorString));
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Error level [%d] :: Error Code [%d] :: Error/Warning String [%s]",
                            static_cast<int>(level), static_cast<int>(code),
                            error.getstring(KELError::errorString).c_str());
    }
}
