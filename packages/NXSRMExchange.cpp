// The Exchange resource-management agent: its web-server credentials stored
// encrypted under the domain key and read back only to an admitted requester.
#include "packages/NXSRMExchange.h"

#include <string.h>

#include <string>

#include "application/NXInstallMgrServerInfo.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/net/NXTransportPassword.h"
#include "platform/security/NXStoredSecret.h"

using NXInstallManager::Components;
using NXInstallManager::SRMExchangeInfo;

namespace {

// The stored form of the credentials as the request carries them. The
// request's admission has encrypted the text as it came (a stored form
// given included, so that it reads back as that stored form): that stored
// form is kept as it is. A text that did not pass the admission (a request
// made in-process) is encrypted here the same way, without its transport
// mark. The empty text stays empty. False when the text cannot be
// encrypted.
bool storedCredentials(const std::string& given, std::string& stored)
{
    if (NXIsStoredFormOrEmpty(given)) {
        stored = given;
        return true;
    }
    const char* plain = given.c_str();
    if (given.starts_with(NX_TRANSPORT_PASSWORD_TAG))
        plain += NX_TRANSPORT_PASSWORD_TAG.size();
    return NXEncryptText(plain, stored);
}

} // namespace

NXSRMExchange::NXSRMExchange(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                             DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
    m_pSRMExchange = nullptr;
}

bool NXSRMExchange::FillXmlApplicationInfo()
{
    m_log.LogMessage("FillXmlApplicationInfo", NX_LOG_DEBUG,
                     "XML client validation for SRM Exchange agent information started");
    ClearError();
    if (!m_pCache->GetRequestFromInstaller()) {
        m_pSRMExchange = NXPackageNode<SRMExchangeInfo>(m_pComponents, Components::srmExchange, true);
        if (!m_pSRMExchange)
            return false;
        if (!m_pSRMExchange->isSet(SRMExchangeInfo::webServerCredentials))
            m_pSRMExchange->setstring(SRMExchangeInfo::webServerCredentials, "");
    }
    return true;
}

bool NXSRMExchange::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating xml SRM Exchange information");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    if (!m_pComponents || !m_pComponents->isSet(Components::srmExchange)) {
        SetError(function, "SRM Exchange node is missing in the xml");
        return false;
    }
    m_pSRMExchange = NXPackageNode<SRMExchangeInfo>(m_pComponents, Components::srmExchange, false);
    if (!m_pSRMExchange) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Node SRM Exchange is missing in the xml");
        return false;
    }
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_DEBUG, "xml validation of SRM Exchange succeeded");
    return true;
}

bool NXSRMExchange::RetrieveApplicationConfiguration(Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    auto* node = NXPackageNode<SRMExchangeInfo>(response, Components::srmExchange, true);
    if (!node)
        return false;
    if (m_nAppType == 0) {
        int appType = 0;
        if (NXKelPackageMap(m_pDBTran).GetAppTypeByPackageId(m_nComponentId, appType) == 0)
            m_nAppType = appType;
    }
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    unsigned long instanceId = 0;
    m_nErrorCode = NxInstallManagerDBReader(m_pDBTran).GetDefaultInstanceId(clientId, m_nAppType, instanceId);
    if (m_nErrorCode != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "GetDefaultInstanceId failed for client [%d] apptypeId [%d]",
                          clientId, m_nAppType);
        return false;
    }
    // The credentials go back exactly as they came (the stored text
    // decrypted once: a stored form given comes back as that stored form),
    // and only to a requester admitted for the client.
    std::string stored, credentials;
    if (!IsRequesterAdmittedForClient(m_pCache, m_pCache->GetClientId()) ||
        InstanceTypeSRMAgent(instanceId).getXMLpropsScrambled(stored, m_pDBTran) != 0 ||
        (!stored.empty() && !NXDecryptText(stored, credentials)))
        credentials.clear();
    node->setstring(SRMExchangeInfo::webServerCredentials, credentials);
    explicit_bzero(credentials.data(), credentials.size());
    return true;
}

int NXSRMExchange::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    m_log.LogMessageV(function, NX_LOG_INFO, "SetApplicationProperties for SRM Exchange agent on client [%s]",
                      m_componentName.c_str());
    ClearError();
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return 0;
    if (m_pCache->GetUnInstallMode())
        return NXInstallManagerApplication::SetApplicationProperties();
    if (m_bReinstall) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Call base SetApplicationProperties for reinstall mode");
        return NXInstallManagerApplication::SetApplicationProperties();
    }
    if (!m_pAppId) {
        m_log.LogMessage(function, NX_LOG_ERROR, "ApplicationId object is not initialzed yet");
        return -1;
    }
    if (m_pAppId->getApplicationId(m_pDBTran) != 0) {
        m_log.LogMessage(function, NX_LOG_ERROR, "getApplicationId failed");
        return -1;
    }
    const unsigned long instanceId = m_pAppId->getAppIdInfo().instanceId;
    m_log.LogMessageV(function, NX_LOG_INFO,
                      "Start to store WebServer credentials on instance ID [%d] for SRM Exchange",
                      static_cast<int>(instanceId));
    std::string credentials;
    if (!storedCredentials(m_pSRMExchange ? m_pSRMExchange->getstring(SRMExchangeInfo::webServerCredentials)
                                          : std::string(),
                           credentials)) {
        m_log.LogMessage(function, NX_LOG_ERROR, "The WebServer credentials could not be encrypted");
        return -1;
    }
    m_nErrorCode = InstanceTypeSRMAgent(instanceId).setXMLpropsScrambled(credentials, m_pDBTran);
    if (m_nErrorCode != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "setXMLpropsScrambled() failed with error [%d]", m_nErrorCode);
        return -1;
    }
    return 0;
}
