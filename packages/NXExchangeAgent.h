#pragma once
// The mail-server (Exchange) agent package handler (package 155) and the
// base of the mail-server agent family (database, mailbox, public folder,
// web folder, the two archivers and online content indexing, in
// NXExchangeAgents.h).
//
// The request carries a mail-server node (server name and mail-server
// version) and, for the agents that log on to a mailbox, a profile node
// (account, mailbox and profile name). The app-manager phase records the
// mail-server version as the agent's version, gives the client a web server
// for search when it has none, and stores the profile on the agent's
// instance. The account's password is taken and kept in its stored form
// only and never logged; the read back gives it only to a requester admitted
// for the client. While the application-configuration manager owns the
// client's mail-server agents, de-configuration leaves the database work to
// it.
#include "application/NXInstallManagerApplication.h"

// Result of the agent's own failures in SetApplicationProperties.
inline constexpr int NX_EXCHANGE_AGENT_FAILED = 0x40000D2;
// Mail-server versions the family tells apart (Exchange's major versions).
inline constexpr long long NX_EXCHANGE_VERSION_2000 = 8;
inline constexpr long long NX_EXCHANGE_VERSION_2007 = 12;

class NXExchangeAgent : public NXInstallManagerApplication {
public:
    // `usesProfile`: whether the agent logs on to a mailbox and so has a
    // profile node (true for package 155).
    NXExchangeAgent(NXInstallManager::PackageInformation& package, bool usesProfile,
                    NXInstallManager::Components* components, NXCache* cache, DBtran* tran);

    // Has the application-configuration manager de-configure the agent's
    // application type, then the base phase.
    bool ExecuteAppManagerActivityUnInstallPhase() override;
    // Nothing while the application-configuration manager owns the client's
    // mail-server agents; otherwise the base phase.
    bool ExecuteMiscDBActivityUnInstallPhase() override;
    int IsApplicationInstallAllowed() override;
    // The agent's version and server name and, with a profile, the profile
    // and account (the password only for an admitted requester).
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    // 0, or NX_EXCHANGE_AGENT_FAILED (0x40002B3 or 0x40002B4 recorded for the
    // client when the version or the profile could not be written).
    int SetApplicationProperties() override;
    bool IsPackageConfiguredInAppMgr() override;
    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;

    // Stores the profile node on the agent's instance: 0, or
    // NX_EXCHANGE_AGENT_FAILED with 0x40002B4 recorded.
    int SetExchangeProfileInHNDB();
    // Gives the client the web server for search of the domain when it has
    // none; the outcome is only logged.
    void PreConfigWebServer();

protected:
    // An agent upgrade: the request asked for the upgrade and the agent's
    // release moves up.
    bool IsAgentUpgradeRequested();
    // The server node's version, or 0 without a node or version.
    long long ServerVersion() const;
    // The request's server node is present and names `version`.
    bool ServerVersionIs(long long version) const;

    NXInstallManager::KELServerInfo* m_pServerInfo = nullptr;
    NXInstallManager::ExchangeProfile* m_pProfile = nullptr;
    bool m_bUsesProfile = false;
};
