// The creators of the package handler classes. A handler class joins the
// package factory with one row here (and the include of its header): the
// factory's table names the class, and finds its creator by that name. Until
// a class has its row, the base class serves its packages.
#include "packages/NXPackageHandlers.h"

#include <new>

#include "application/NXPackageFactory.h"
#include "packages/NXAccountPackages.h"
#include "packages/NXConsolePackages.h"
#include "packages/NXContentIndexingServer.h"
#include "packages/NXDatabaseAgents.h"
#include "packages/NXExchangeAgent.h"
#include "packages/NXExchangeAgents.h"
#include "packages/NXExchangePackage.h"
#include "packages/NXFileReplication.h"
#include "packages/NXFileSystem.h"
#include "packages/NXFileSystemAdvanced.h"
#include "packages/NXHubnode.h"
#include "packages/NXLotusNotes.h"
#include "packages/NXMediaAgent.h"
#include "packages/NXNDMPRemoteServer.h"
#include "packages/NXSRMExchange.h"
#include "packages/NXServicePackages.h"
#include "packages/NXSharePointAgent.h"
#include "packages/NXSmallStoragePackages.h"
#include "packages/NXSnapshotEnablers.h"
#include "packages/NXVirtualServerAgent.h"
#include "packages/NXWebSitePackages.h"

namespace {

// Builds the handler without throwing, with the constructor every handler
// class has: (record, components, cache, transaction).
template <class Handler>
NXInstallManagerApplication* create(NXInstallManager::PackageInformation& record,
                                    NXInstallManager::Components* components, NXCache* cache, DBtran* tran)
{
    return new (std::nothrow) Handler(record, components, cache, tran);
}

// The mail-server agent of its own package logs on to a mailbox: it is built
// with its profile.
template <>
NXInstallManagerApplication* create<NXExchangeAgent>(NXInstallManager::PackageInformation& record,
                                                     NXInstallManager::Components* components, NXCache* cache,
                                                     DBtran* tran)
{
    return new (std::nothrow) NXExchangeAgent(record, true, components, cache, tran);
}

struct NXPackageHandlerEntry {
    std::string_view className;
    NXPackageObjectCreate create;
};

#define NX_PACKAGE_HANDLER(cls)                                                                                        \
    NXPackageHandlerEntry                                                                                              \
    {                                                                                                                  \
#cls, &create < cls>                                                                                           \
    }

// clang-format off
constexpr NXPackageHandlerEntry kHandlers[] = {
    NX_PACKAGE_HANDLER(NXFileSystem),
    NX_PACKAGE_HANDLER(NXHubnode),
    NX_PACKAGE_HANDLER(NXMediaAgent),
    NX_PACKAGE_HANDLER(NXVirtualServerAgent),
    NX_PACKAGE_HANDLER(NXActiveDirectory),
    NX_PACKAGE_HANDLER(NXFileSystemNetWare),
    NX_PACKAGE_HANDLER(NXGroupwiseDB),
    NX_PACKAGE_HANDLER(NXNovellNDS),
    NX_PACKAGE_HANDLER(NXAdminConsole),
    NX_PACKAGE_HANDLER(NXWebConsole),
    NX_PACKAGE_HANDLER(NXWebSearchClient),
    NX_PACKAGE_HANDLER(NXWebSearchServer),
    NX_PACKAGE_HANDLER(NXWebServerLite),
    NX_PACKAGE_HANDLER(NXObjectServer),
    NX_PACKAGE_HANDLER(NXClinicalImageArchiving),
    NX_PACKAGE_HANDLER(NXIndexingServer),
    NX_PACKAGE_HANDLER(NXOrbisConsole),
    NX_PACKAGE_HANDLER(NXDiagnosticsAndUsageServer),
    NX_PACKAGE_HANDLER(NXMessageQueue),
    NX_PACKAGE_HANDLER(NXMongoDatabase),
    NX_PACKAGE_HANDLER(NXUnipressServer),
    NX_PACKAGE_HANDLER(NXAnalytics),
    NX_PACKAGE_HANDLER(NXContentAnalyzer),
    NX_PACKAGE_HANDLER(NXExchangeDB),
    NX_PACKAGE_HANDLER(NXExchangeMB),
    NX_PACKAGE_HANDLER(NXExchangePF),
    NX_PACKAGE_HANDLER(NXExchangeWebFolder),
    NX_PACKAGE_HANDLER(NXExchangeAgent),
    NX_PACKAGE_HANDLER(NXExchangePFDataArchiver),
    NX_PACKAGE_HANDLER(NXExchangeMBArchiver),
    NX_PACKAGE_HANDLER(NXSRMExchange),
    NX_PACKAGE_HANDLER(NXContentIndexingServer),
    NX_PACKAGE_HANDLER(NXFileSystemAdvanced),
    NX_PACKAGE_HANDLER(NXFileSystemDM),
    NX_PACKAGE_HANDLER(NXFileReplication),
    NX_PACKAGE_HANDLER(NXFileReplicationDriver),
    NX_PACKAGE_HANDLER(NX3dfs),
    NX_PACKAGE_HANDLER(NXSANVolume),
    NX_PACKAGE_HANDLER(NXSystemRecovery),
    NX_PACKAGE_HANDLER(NXWorkStationBackup),
    NX_PACKAGE_HANDLER(NXOnlineContentIndexing),
    NX_PACKAGE_HANDLER(NXNDMPRemoteServer),
    NX_PACKAGE_HANDLER(NXQRAgent),
    NX_PACKAGE_HANDLER(NXQREnabler),
    NX_PACKAGE_HANDLER(NXSnapVaultOpenSystemsEnabler),
    NX_PACKAGE_HANDLER(NXDB2),
    NX_PACKAGE_HANDLER(NXSQL),
    NX_PACKAGE_HANDLER(NXSharePointAgent),
    NX_PACKAGE_HANDLER(NxLotusNotesDB),
    NX_PACKAGE_HANDLER(NxLotusNotesDoc),
    // Not a row of the table: built for the packages the mail-server
    // configuration rule takes from their handlers.
    NX_PACKAGE_HANDLER(NXExchangePackage),
};
// clang-format on
#undef NX_PACKAGE_HANDLER

} // namespace

NXPackageObjectCreate NXPackageHandlerCreator(std::string_view className)
{
    for (const NXPackageHandlerEntry& entry : kHandlers)
        if (entry.className == className)
            return entry.create;
    return nullptr;
}

const std::vector<std::string_view>& NXPackageHandlerNames()
{
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const NXPackageHandlerEntry& entry : kHandlers)
            out.push_back(entry.className);
        return out;
    }();
    return names;
}
