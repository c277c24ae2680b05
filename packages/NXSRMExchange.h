#pragma once
// The resource-management agent for Exchange (package 403). Its one setting
// of its own is the web-server credentials the agent uses: an opaque text
// that the request carries in its own node, in any form (as given, in
// transport form or in a stored form). The app-manager phase stores it on
// the agent's default instance, encrypted under the domain key; the read
// back gives the text it carries only to a requester admitted for the
// client. The text is a secret: it is never logged.
#include "application/NXInstallManagerApplication.h"

class NXSRMExchange : public NXInstallManagerApplication {
public:
    NXSRMExchange(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                  NXCache* cache, DBtran* tran);

    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    // 0, -1 when the credentials cannot be stored, or the base's result in
    // uninstall mode and on a reinstall.
    int SetApplicationProperties() override;
    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;

protected:
    NXInstallManager::SRMExchangeInfo* m_pSRMExchange = nullptr;
};
