#include "client/NXInstallManagerClient.h"

#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"

NXKelLog NXInstallManagerClient::m_nxLog{""};

NXInstallManagerClient::NXInstallManagerClient(NXInstallManager::ClientsComposition* requestEntry,
                                               NXInstallManager::ClientsComposition* responseEntry, NXCache* cache,
                                               DBtran* tran)
    : m_pRequestEntry(requestEntry), m_pResponseEntry(responseEntry), m_pCache(cache), m_pDBTran(tran)
{
    if (m_pResponseEntry)
        m_pResponseEntry->setXmlWriteFlag(true);
    if (!m_pCache)
        return;
    if (m_pRequestEntry && (m_pCache->GetClientOperation() == NXInstallManager::GET_DEFAULT_XML ||
                            !m_pCache->GetRequestFromInstaller()))
        m_pRequestEntry->setXmlWriteFlag(true);
    m_nxLog.SetLoggingDisabled(m_pCache->GetDisableLoggingFlag());
    m_nxLog.SetLogFileName(m_pCache->GetLogFileName());
}

NXInstallManagerClient::~NXInstallManagerClient()
{
    m_pClient.reset();
    m_pClientProps.reset();
}
