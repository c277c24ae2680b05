#pragma once
// The package handler of the Hubnode itself (packages 20 and 1020). The
// Hubnode's installer reports this package for the Hubnode's own client with
// its description of the Hubnode (OEM, database, DM mode, database account).
// The handler:
// - accepts the package only from the Hubnode's own installer: an installer
//   request (request type 1 to 4) that was built in-process or arrived on
//   the local socket. The request type of a remote peer's request is a body
//   field and no identity, so such a request counts as no installer's. Any
//   other request runs none of the install phases: each one refuses it
//   before it writes anything (NX_MSG_HUBNODE_NOT_OWN_INSTALLER);
// - checks the installer's description and, once it passed, makes the
//   client's host name the process-wide Hubnode name (never before);
// - records the Hubnode's release ("DBSyncRelease") and creates what is
//   missing of the domain's certificates in the misc-DB phase; a failover
//   Hubnode client gets only its client group;
// - answers a configuration query with the ER path and the patch directory
//   as the domain's global parameters hold them; their passwords go back
//   only to a requester admitted for the client.
// Everything is written in the client entry's transaction, never ended here.
#include <string>

#include "application/NXInstallManagerApplication.h"

// The ER path could not be read for a configuration query (kept on the
// object as its error code, never recorded).
inline constexpr int NX_HUBNODE_ER_PATH_NOT_READ = 0x40000D4;

class NXHubnode : public NXInstallManagerApplication {
public:
    NXHubnode(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components, NXCache* cache,
              DBtran* tran);
    ~NXHubnode() override = default;

    // Every install phase first refuses a request that is not from the
    // Hubnode's own installer; the others are the base's phases.
    bool ExecutePreInstallPhase() override;
    bool ExecuteAppManagerActivityPhase() override;
    bool ExecuteJobManagerActivityPhase() override;
    // The failover client's group, or the release parameter and the
    // certificates.
    bool ExecuteMiscDBActivityPhase() override;
    bool ExecutePackagingPhase() override;
    bool ExecuteMiscPhase() override;
    // Always allowed: none of the base's release, operating-system and
    // package-support checks applies to the Hubnode package.
    int IsApplicationInstallAllowed() override;
    // The base's read back, then the ER path and the patch directory into
    // the Hubnode's database node.
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    bool ValidateXmlApplicationInfo() override;

    // Creates the domain's certificates: false (with
    // NX_MSG_HUBNODE_CERTIFICATES_NOT_SAVED recorded) when they could not be
    // made.
    bool SaveCertificateInfo();
    // A step of the misc-DB phase with nothing to do.
    bool SaveFTPSchedule();
    // For a Hubnode on a customer's database (DM mode non-zero): records the
    // client's name as the domain's Hubnode name and makes the installation
    // directory the patch directory, with an empty account. 0 when done or
    // when there is nothing to do (no validated description, DM mode 0);
    // -1 when the Hubnode name could not be written. Failed patch-directory
    // writes are only logged. Nothing in the library runs it; a caller runs
    // it after the validation, whose node it reads.
    int UpdateAppMgrTablesForCustomerDatabase();

    // Whether the request comes from the Hubnode's own installer.
    bool IsFromHubnodeInstaller();

private:
    // Refuses the phase of a request that is not from the Hubnode's own
    // installer: true when it did (the refusal is recorded), false when the
    // phase may run.
    bool RefusedRequest(const char* function);

    // The Hubnode node of the request, kept by the validation; null until
    // then. Valid while the request is.
    NXInstallManager::HubnodePackageInfo* m_pHubnodeInfo = nullptr;
    // Whether the kept node passed every check of the validation.
    bool m_bHubnodeInfoValid = false;
};
