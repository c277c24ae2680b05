#pragma once
// Handlers of the packages whose agent runs under a service account that the
// request carries in the package's node (a Common::UserPassword):
// - NXActiveDirectory (package 703): the directory-service agent; the
//   account is stored after the base configuration as "domain/user" (or the
//   bare user) with its password;
// - NXFileSystemNetWare (1121, 2001, 2005), NXGroupwiseDB (1122, 2004) and
//   NXNovellNDS (1124, 2002): agents of the network file system, its
//   groupware database and its directory tree; the account (and for the
//   directory tree the tree name, carried in the account's domain) is
//   stored as the agent's application properties.
// A read back returns the account; its password only to a requester
// admitted for the client. Passwords stay in their stored form and are never
// logged. Everything is written in the client entry's transaction.
#include <string>

#include "application/NXInstallManagerApplication.h"
#include "platform/message/CommonMessages.h"

class ApplicationTypeNetwareFS;

// Recorded when the directory-service account cannot be saved (level 2).
inline constexpr long long NX_MSG_AD_ACCOUNT_SAVE_FAILED = 0x400029A;

class NXActiveDirectory : public NXInstallManagerApplication {
public:
    NXActiveDirectory(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                      NXCache* cache, DBtran* tran);

    // The base phase, then the account of a validated node.
    bool ExecuteAppManagerActivityPhase() override;
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;

    // Stores the account of the validated node; true also when there is
    // nothing to store (an agent release upgrade, an empty user name).
    bool SetADUserInfoAndPassword();

private:
    Common::UserPassword* m_pAccount = nullptr;
};

// What tells the three network file-system family handlers apart.
struct NXNetWareAccountKind {
    CNFieldKey field; // the package node in the Components
    // The node's account (created with the node when `create`).
    Common::UserPassword* (*account)(NXInstallManager::Components*, bool create);
    bool treeName; // the account's domain carries the directory tree name
    const char* installCheck;
    const char* validating;
    const char* nodeMissing;
    const char* accountMissing;
    const char* accountInvalid;
    const char* validated;
    const char* fillStarted;
    const char* fillDone;
};

class NXNetWareAccountPackage : public NXInstallManagerApplication {
public:
    NXNetWareAccountPackage(const NXNetWareAccountKind& kind, NXInstallManager::PackageInformation& package,
                            NXInstallManager::Components* components, NXCache* cache, DBtran* tran);

    int IsApplicationInstallAllowed() override;
    bool ValidateXmlApplicationInfo() override;
    bool FillXmlApplicationInfo() override;
    // Stores the account in place of the base's properties: 0 or -1.
    int SetApplicationProperties() override;
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;

private:
    const NXNetWareAccountKind& m_kind;
    Common::UserPassword* m_pAccount = nullptr;
};

class NXFileSystemNetWare : public NXNetWareAccountPackage {
public:
    NXFileSystemNetWare(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                        NXCache* cache, DBtran* tran);

    // The base resolution; package 1121 on a virtual client takes
    // application type 127.
    int ResolveAppTypeForPackage() override;
};

class NXGroupwiseDB : public NXNetWareAccountPackage {
public:
    NXGroupwiseDB(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                  NXCache* cache, DBtran* tran);
};

class NXNovellNDS : public NXNetWareAccountPackage {
public:
    NXNovellNDS(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components, NXCache* cache,
                DBtran* tran);
};
