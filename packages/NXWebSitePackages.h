#pragma once
// Handlers of the packages that install a web site, console or web service
// on a client: the admin console (728), the web console (726, 1135), the web
// search client (255), the web search server (252, 1174), the file-cache web
// server (272), the object server (1129), clinical image archiving (752) and
// the index gateway (263, 1156).
//
// Each reads its node of the client entry's Components (URLs, ports, web
// aliases, the names of the servers it works with) and stores the values as
// properties of the client; an uninstall of the package (not a
// de-configuration) resets them, and a configuration request reads them back
// into the node. Ports must be 1 to 65535. The six members that differ only
// in their node, properties, defaults and texts share NXWebSitePackage and
// a table of what tells them apart.
#include <string>
#include <vector>

#include "application/NXInstallManagerApplication.h"

class ClientProperties;

// One client property a member stores from a field of its node.
struct NXWebSiteProperty {
    CNFieldKey field;
    enum Kind { Text, Port, PortText } kind; // PortText: a port carried as decimal text
    int (*getText)(ClientProperties&, std::string&, DBtran*);
    int (*setText)(ClientProperties&, const std::string&, DBtran*);
    int (*getNumber)(ClientProperties&, long long&, DBtran*);
    int (*setNumber)(ClientProperties&, long long, DBtran*);
};

// A server client a member names in its node, stored by its client id.
struct NXWebSiteServerRef {
    CNFieldKey field;
    int (*setId)(ClientProperties&, int, DBtran*);
    const char* notFound; // logged with the name
};

// A default the fill step gives an unset field.
struct NXWebSiteDefault {
    CNFieldKey field;
    bool text;
    long long number;
};

struct NXWebSiteKind {
    CNFieldKey node;
    const char* family; // in messages about ports
    std::vector<CNFieldKey> required;
    std::vector<NXWebSiteDefault> defaults;
    std::vector<NXWebSiteServerRef> servers;
    // The properties the node's values are stored as, in order: the save,
    // the reset and the read back all walk this one list.
    std::vector<NXWebSiteProperty> properties;
    // Read only to check that it can be read (the admin console's web server).
    int (*checkedOnRead)(ClientProperties&, DBtran*);
    const char* nodeMissing;
    const char* siteMissing;
    const char* validating;
    const char* validated;
    const char* fillStarted; // null: none logged
    const char* fillDone;
    const char* saveStarted; // null: none logged
    const char* saved;       // null: none logged
    int savedLevel;
    const char* resetStarted;
    const char* resetDone;
    const char* readStarted;
    const char* readDone;
    const char* uninstallFailed;
    bool uninstall;    // resets its properties on an uninstall
    bool strict;       // an unvalidated node fails the app-manager phase
    bool upgradeSkips; // an upgrade request neither checks nor stores the node
};

class NXWebSitePackage : public NXInstallManagerApplication {
public:
    NXWebSitePackage(const NXWebSiteKind& kind, NXInstallManager::PackageInformation& package,
                     NXInstallManager::Components* components, NXCache* cache, DBtran* tran);

    bool ExecuteAppManagerActivityPhase() override;
    bool ExecuteAppManagerActivityUnInstallPhase() override;
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;

    // Stores the node's values as the client's properties; false when one
    // cannot be stored or a port is out of range.
    bool SaveWebSiteInfo();
    // Resets the stored values (texts empty, numbers 0); the ids of the
    // server clients stay.
    bool RemoveWebSiteInfo();

protected:
    // What a member does in the app-manager phase before the save, for a
    // validated node.
    virtual void BeforeSave() {}
    // Whether the request asks for an upgrade.
    bool IsUpgradeRequest() const;
    // Records, as the client entry's error, what of its node the request
    // lacks (for a strict kind whose node did not pass validation).
    void ReportMissingPart();

    const NXWebSiteKind& m_kind;
    CNMessageBase* m_pNode = nullptr;
};

class NXAdminConsole : public NXWebSitePackage {
public:
    NXAdminConsole(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                   NXCache* cache, DBtran* tran);
};

class NXWebConsole : public NXWebSitePackage {
public:
    NXWebConsole(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                 NXCache* cache, DBtran* tran);
    // Stores the survey settings when the web server is a metrics reporting
    // server, then the base properties.
    int SetApplicationProperties() override;

protected:
    // Records the console URL as the domain's web console URL, only for a
    // requester admitted for the Hubnode's own client and only a well-formed
    // http or https URL.
    void BeforeSave() override;
};

class NXWebSearchClient : public NXWebSitePackage {
public:
    NXWebSearchClient(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                      NXCache* cache, DBtran* tran);
};

class NXWebSearchServer : public NXWebSitePackage {
public:
    NXWebSearchServer(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                      NXCache* cache, DBtran* tran);
    // The domain's default web search server when it has none, and the port
    // mapping of the web site port, then the base properties.
    int SetApplicationProperties() override;
    // Never refuses: web search clients and consoles that use the server
    // only raise a warning in the uninstall-requirements check.
    int IsApplicationDeConfigurationAllowed() override;
};

class NXWebServerLite : public NXWebSitePackage {
public:
    NXWebServerLite(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                    NXCache* cache, DBtran* tran);
    // Never refuses: web consoles that use it as their file cache server
    // only raise a warning in the uninstall-requirements check.
    int IsApplicationDeConfigurationAllowed() override;
};

class NXObjectServer : public NXWebSitePackage {
public:
    NXObjectServer(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                   NXCache* cache, DBtran* tran);
};

// Clinical image archiving: its archiving port.
class NXClinicalImageArchiving : public NXInstallManagerApplication {
public:
    NXClinicalImageArchiving(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                             NXCache* cache, DBtran* tran);

    bool ExecuteAppManagerActivityPhase() override;
    bool ExecuteAppManagerActivityUnInstallPhase() override;
    bool ValidateXmlApplicationInfo() override;

    bool SaveClinicalImageArchivingRelatedInfo();
    bool RemoveClinicalImageArchivingRelatedInfo();

private:
    NXInstallManager::ClinicalImageArchivingInfo* m_pNode = nullptr;
};

// Index gateway: its web site port and search web alias, removed on every
// uninstall.
class NXIndexingServer : public NXInstallManagerApplication {
public:
    NXIndexingServer(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                     NXCache* cache, DBtran* tran);

    bool ExecuteAppManagerActivityPhase() override;
    bool ExecuteAppManagerActivityUnInstallPhase() override;
};

// Whether `url` may be written to a domain-wide parameter: an http or https
// URL with a host, without control characters, of at most
// NX_DOMAIN_URL_MAX_LENGTH bytes.
inline constexpr std::size_t NX_DOMAIN_URL_MAX_LENGTH = 1024;
bool NXIsDomainUrlAcceptable(const std::string& url);
