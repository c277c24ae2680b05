#pragma once
// The media-agent package handler (packages 51, 1301 and 2003): the package
// that makes a client a media agent. It creates no application objects; it
// keeps the media-management side of the domain database in step with the
// package:
// - at install it adds the client's host row, records the index-cache
//   location and its account, and attaches the requesting user's groups (and
//   those of the organization whose authcode the request carries) to the new
//   media agent;
// - on an upgrade to a newer release or build it refuses what the agent's
//   storage would not survive (an optical library, deduplication databases
//   or mount paths inside the installation directory) and records the
//   agent's release;
// - at de-configuration it refuses while storage policies, libraries or an
//   enabled index server depend on the media agent, and otherwise removes
//   the host row and the media agent's storage-configuration settings. The
//   scheduled events it removes stay removed.
// Everything is written in the client entry's transaction, never ended here.
#include <string>

#include "application/NXInstallManagerApplication.h"

// Message ids the handler records for the client (level 2).
enum NXMediaAgentMessage : long long {
    NX_MSG_MA_OPTICAL_LIBRARY = 0x400031D,            // upgrade refused
    NX_MSG_MA_DDB_IN_BASE = 0x4000331,                // upgrade refused
    NX_MSG_MA_MOUNT_PATH_IN_BASE = 0x4000332,         // upgrade refused
    NX_MSG_MA_DDB_AND_MOUNT_PATH_IN_BASE = 0x4000333, // upgrade refused
    NX_MSG_MA_BASE_CHECK_FAILED = 0x4000334,          // upgrade refused: the check itself failed
    NX_MSG_MA_HOST_ROW_FAILED = 0x40002C7,            // host row or storage settings not written or removed
    NX_MSG_MA_INDEX_CACHE_FAILED = 0x40002C8,         // index-cache location not written
    NX_MSG_MA_INDEX_CACHE_NOT_UPDATED = 0x40002F8,    // its text outside an install
    NX_MSG_MA_STORAGE_POLICY_CHECK_FAILED = 0x4000283,
    NX_MSG_MA_STORAGE_POLICIES_IN_USE = 0x4000284,
    NX_MSG_MA_LIBRARY_CHECK_FAILED = 0x40000A4,
    NX_MSG_MA_LIBRARIES_CONFIGURED = 0x400009A,
    NX_MSG_MA_INDEX_SERVER_ENABLED = 0x4000350,
};

// Error codes kept on the object only (they appear in log lines).
inline constexpr int NX_MA_INDEX_CACHE_NOT_SET = 0x40001EB;
inline constexpr int NX_MA_SCM_INFO_NOT_DELETED = 0x400017D;

class NXMediaAgent : public NXInstallManagerApplication {
public:
    // Marks the request cache as carrying a media agent.
    NXMediaAgent(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                 NXCache* cache, DBtran* tran);
    // Wipes the index-cache password it kept.
    ~NXMediaAgent() override;

    // Unlike the base it never marks the package for reinstallation.
    bool ExecutePreInstallPhase() override;
    // Records the agent's release on an upgrade to a newer release; creates
    // no application objects.
    bool ExecuteAppManagerActivityPhase() override;
    // Writes no activity-control rows.
    bool ExecuteJobManagerActivityPhase() override;
    bool ExecuteMiscDBActivityPhase() override;
    bool ExecuteAppManagerActivityUnInstallPhase() override;
    // The base's removal of the scheduled events, then the media-management
    // records; the events are not brought back.
    bool ExecuteMiscDBActivityUnInstallPhase() override;
    // The package's application type for the client's operating system (or
    // for every operating system): 0, or -3 without a mapping.
    int ResolveAppTypeForPackage() override;
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    // 0, or why the media agent cannot be de-configured: the base's code, or
    // a recorded message id, or -1.
    int IsApplicationDeConfigurationAllowed() override;
    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;

    // Steps of the operations above: true for success (for the two checks:
    // nothing stands in the way).
    bool ValidateXMLIndexCacheDir();
    bool UpdateMediaAgentIndexCache();
    bool PopulateMMHostTbl();
    bool UpdateMMScmInfoTable();
    bool CheckForConfiguredLibraries();
    bool CheckForStoragePolicies();
    bool AttachUserGroups();

protected:
    // The host row, the index cache, the storage settings and the user
    // groups, as the misc-DB phases run them.
    bool UpdateMediaManagementRecords();
    // Records `messageId` with the text of `textId` (no arguments).
    void RecordWithText(long long messageId, long long textId);
    // Refuses an upgrade with the message (the client name as argument).
    bool RefuseUpgrade(long long messageId);

    NXInstallManager::MediaAgent* m_pMediaAgent = nullptr;
    std::string m_indexCachePath;
    // The account's user name, "domain/user" when it has a domain.
    std::string m_indexCacheUser;
    // The account's password in the stored form the request carries.
    std::string m_indexCachePassword;
};
