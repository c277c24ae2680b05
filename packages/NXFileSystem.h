#pragma once
// The file-system package handler (packages 1 and 1002): the base package of
// nearly every client. Beyond the application object's configuration it
// handles a change of the file-system application type after the client's
// operating system changed, the laptop role, the file-system agent acting as
// proxy for a web search server, the user who first installed the client,
// subclient policies, the Windows volume-shadow-copy defaults, the defaults
// of one branded edition and, on removal, the deduplication-database flag of
// a media agent.
//
// Its install phases and configuration steps do nothing and succeed when the
// package framework decided that the file-system agent is not to be created
// for this request (the skip test); the checks, the validation, the read back
// and the uninstall phases do not make that test.
#include "application/NXInstallManagerApplication.h"

class Subclient;

// Message ids the handler records.
enum NXFileSystemMessage : long long {
    NX_MSG_FS_CONFIGURED_APPTYPE_UNREADABLE = 0x40002BA, // refuses the install
    NX_MSG_FS_APPTYPE_SWAP_FAILED = 0x4000158,
    NX_MSG_FS_SCHEDULE_DECOUPLE_FAILED = 0x40002BB,
};

// Codes of failed configuration steps.
inline constexpr int NX_FS_SUBCLIENT_UNAVAILABLE = 0x40001B4;
inline constexpr int NX_FS_FILTERS_NOT_ADDED = 0x40001BF;

// The OEM id of the branded edition that archives images by default, and the
// laptop defaults.
inline constexpr int NX_FS_IMAGE_ARCHIVING_OEM_ID = 107;
inline constexpr int NX_FS_LAPTOP_ITEM_PAST_EXPIRY_DAYS = 730;
inline constexpr int NX_FS_VSS_OPTIONS = 2;

// The file-system agent is recorded with the user who first installed the
// client: the request's user when it has one, otherwise (without client
// authentication, and not for a remote peer, whose stated name is no
// identity) the user name of the request's client-authentication block.
// Failures of the writes are logged only.
void SetInitialInstallationUser(NXKelLog& log, NXCache* cache, DBtran* tran);

class NXFileSystem : public NXInstallManagerApplication {
public:
    NXFileSystem(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                 NXCache* cache, DBtran* tran);

    bool ExecutePreInstallPhase() override;
    bool ExecuteAppManagerActivityPhase() override;
    bool ExecuteMiscDBActivityPhase() override;
    bool ExecuteMiscDBActivityUnInstallPhase() override;
    // The package's application type for exactly the client's operating
    // system: 0, -1 for an invalid package, -3 without a mapping.
    int ResolveAppTypeForPackage() override;
    int IsApplicationInstallAllowed() override;
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    int IsApplicationDeConfigurationAllowed() override;
    int SetApplicationProperties() override;
    bool ValidateXmlApplicationInfo() override;

protected:
    // Steps of the operations above, each with its own result convention:
    // int steps give 0 for success, bool steps true.
    int SetApplicationPropertiesForWindows(Subclient* subclient);
    int ConfigureForLapTop();
    bool GetSubClientPolicyId(int& policyId);
    int ConfigureSubClientPolicy();
    bool SetProxyFSAgent();
    // The application type configured for the package on the client before
    // this request, after an operating-system change: 0, or the read's code
    // (recorded as the client's error).
    int ReadExistingFSAppType();
    // The application-type swap of the app-manager phase (true: done or not
    // needed).
    bool SwapAppTypeIfRequired();
    // Detaches the client's schedules from their policies on an
    // application-type swap (true: done or not needed).
    bool DecoupleSchedulesIfRequired();
    // Clears the deduplication-database backup flag of the client's media
    // agent when the client backs one up (true: done or not needed).
    bool ClearDDBBackupFlag();
    // Fills the file-system node of the response with the client's
    // personal-workstation flag.
    bool FillFileSystemNode(NXInstallManager::Components* response);

    bool skipFSAgent() const;
    bool isAppTypeSwap() const { return m_nExistingFSAppType != 0 && m_nExistingFSAppType != m_nAppType; }
    // Subclients were configured before and the application type stays.
    bool keepsExistingAgent() const { return m_bSubClientsExist && m_nExistingFSAppType == m_nAppType; }

    int m_nExistingFSAppType = 0;
    NXInstallManager::FileSystem* m_pFileSystem = nullptr;
};
