#pragma once
// The per-client worker: built by the request processor for one client entry
// of a client-setup request, over a private copy of the request entry, a
// fresh response entry, the processor's request cache and the entry's
// transaction. None of these is owned: the worker never commits, rolls back
// or deletes the transaction, and drops its pointer to it when the processor
// has ended it (resetDBTran).
#include <memory>
#include <string>

#include "foundation/NXInstallLog.h"
#include "platform/message/NXInstallManagerMessages.h"

class ClientProperties;
class DBtran;
class NXCache;
class NXClient;

class NXInstallManagerClient {
public:
    NXInstallManagerClient(NXInstallManager::ClientsComposition* requestEntry,
                           NXInstallManager::ClientsComposition* responseEntry, NXCache* cache, DBtran* tran);
    ~NXInstallManagerClient();
    NXInstallManagerClient(const NXInstallManagerClient&) = delete;
    NXInstallManagerClient& operator=(const NXInstallManagerClient&) = delete;

    // The processor ended the entry's transaction: from now on the worker
    // works without one.
    void resetDBTran() { m_pDBTran = nullptr; }
    DBtran* getDBTran() const { return m_pDBTran; }

private:
    NXInstallManager::ClientsComposition* m_pRequestEntry;
    NXInstallManager::ClientsComposition* m_pResponseEntry;
    NXCache* m_pCache;
    DBtran* m_pDBTran;
    std::unique_ptr<NXClient> m_pClient;
    std::unique_ptr<ClientProperties> m_pClientProps;
    int m_nDBRetCode = 0;
    std::string m_sError;
    bool m_bInitialized = false;
    bool m_bVirtualClient = false;
    int m_nInstallPathType = 4;
    bool m_bClientInfoValidated = false;
    unsigned long m_nActivePhysicalClientId = 0;
    unsigned long m_nBlockClientOverride = 0;
    char m_szLocText[2048] = {};
    int m_nActivationFlag = -1;

    // Shared by every worker of the process.
    static NXKelLog m_nxLog;
};
