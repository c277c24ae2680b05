#include "application/NXPackageFactory.h"

#include <new>
#include <unordered_map>

#include "application/NXInstallManagerApplication.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXFileSystem.h"

// Package handler classes. A handler's header is included here when its
// class joins packages/, and its line below goes; until then its packages
// are served by the base class, so that the table keeps the handler's name
// and needs no other change.
using NXHubnode = NXInstallManagerApplication;
using NXMediaAgent = NXInstallManagerApplication;
using NXNDMPRemoteServer = NXInstallManagerApplication;
using NXAnalytics = NXInstallManagerApplication;
using NX3dfs = NXInstallManagerApplication;
using NXSharePointAgent = NXInstallManagerApplication;
using NXExchangeDB = NXInstallManagerApplication;
using NXExchangeMB = NXInstallManagerApplication;
using NXExchangePF = NXInstallManagerApplication;
using NXExchangeWebFolder = NXInstallManagerApplication;
using NXExchangePFDataArchiver = NXInstallManagerApplication;
using NXExchangeMBArchiver = NXInstallManagerApplication;
using NxLotusNotesDB = NXInstallManagerApplication;
using NxLotusNotesDoc = NXInstallManagerApplication;
using NXContentIndexingServer = NXInstallManagerApplication;
using NXWebSearchServer = NXInstallManagerApplication;
using NXOnlineContentIndexing = NXInstallManagerApplication;
using NXWebSearchClient = NXInstallManagerApplication;
using NXIndexingServer = NXInstallManagerApplication;
using NXWebServerLite = NXInstallManagerApplication;
using NXQRAgent = NXInstallManagerApplication;
using NXQREnabler = NXInstallManagerApplication;
using NXSnapVaultOpenSystemsEnabler = NXInstallManagerApplication;
using NXDB2 = NXInstallManagerApplication;
using NXSQL = NXInstallManagerApplication;
using NXSRMExchange = NXInstallManagerApplication;
using NXFileReplication = NXInstallManagerApplication;
using NXFileReplicationDriver = NXInstallManagerApplication;
using NXWorkStationBackup = NXInstallManagerApplication;
using NXSystemRecovery = NXInstallManagerApplication;
using NXOrbisConsole = NXInstallManagerApplication;
using NXFileSystemAdvanced = NXInstallManagerApplication;
using NXActiveDirectory = NXInstallManagerApplication;
using NXFileSystemDM = NXInstallManagerApplication;
using NXVirtualServerAgent = NXInstallManagerApplication;
using NXWebConsole = NXInstallManagerApplication;
using NXDiagnosticsAndUsageServer = NXInstallManagerApplication;
using NXAdminConsole = NXInstallManagerApplication;
using NXContentAnalyzer = NXInstallManagerApplication;
using NXClinicalImageArchiving = NXInstallManagerApplication;
using NXMongoDatabase = NXInstallManagerApplication;
using NXMessageQueue = NXInstallManagerApplication;
using NXSANVolume = NXInstallManagerApplication;
using NXUnipressServer = NXInstallManagerApplication;
using NXFileSystemNetWare = NXInstallManagerApplication;
using NXGroupwiseDB = NXInstallManagerApplication;
using NXNovellNDS = NXInstallManagerApplication;
using NXObjectServer = NXInstallManagerApplication;
using NXExchangePackage = NXInstallManagerApplication;

namespace {

template <class T>
NXInstallManagerApplication* nxCreate(NXInstallManager::PackageInformation& record,
                                      NXInstallManager::Components* components, NXCache* cache, DBtran* tran)
{
    return new (std::nothrow) T(record, components, cache, tran);
}

// The mail-server agent of package 155 is built with a profile: its
// constructor takes the flag true after the record,
// NXExchangeAgent(record, true, components, cache, tran); the base class
// serves the package until that class joins packages/.
NXInstallManagerApplication* createExchangeAgentWithProfile(NXInstallManager::PackageInformation& record,
                                                            NXInstallManager::Components* components,
                                                            NXCache* cache, DBtran* tran)
{
    return nxCreate<NXInstallManagerApplication>(record, components, cache, tran);
}

#define NX_PACKAGE_ROW(cls, flag, kind, ...)                                                                      \
    NXPackageClassRow { {__VA_ARGS__}, #cls, flag, NXPackageRowKind::kind, &nxCreate<cls> }

// clang-format off
const std::vector<NXPackageClassRow> kTable = {
    NX_PACKAGE_ROW(NXFileSystem,                  &NXCache::SetBaseSelected,    Plain, 1, 1002),
    NX_PACKAGE_ROW(NXHubnode,                     &NXCache::SetHubnodeSelected, Plain, 20, 1020),
    NX_PACKAGE_ROW(NXMediaAgent,                  &NXCache::SetMediaAgent,      Plain, 51, 1301, 2003),
    NX_PACKAGE_ROW(NXNDMPRemoteServer,            nullptr, Plain, 52, 1302),
    NX_PACKAGE_ROW(NXAnalytics,                   nullptr, Plain, 55),
    NX_PACKAGE_ROW(NX3dfs,                        nullptr, Plain, 56, 1307),
    NX_PACKAGE_ROW(NXSharePointAgent,             nullptr, Plain, 101, 102),
    NX_PACKAGE_ROW(NXExchangeDB,                  nullptr, Plain, 151),
    NX_PACKAGE_ROW(NXExchangeMB,                  nullptr, Plain, 152),
    NX_PACKAGE_ROW(NXExchangePF,                  nullptr, Plain, 153),
    NX_PACKAGE_ROW(NXExchangeWebFolder,           nullptr, Plain, 154),
    NXPackageClassRow{{155}, "NXExchangeAgent", nullptr, NXPackageRowKind::Plain, &createExchangeAgentWithProfile},
    NX_PACKAGE_ROW(NXExchangePFDataArchiver,      nullptr, Plain, 157),
    NX_PACKAGE_ROW(NXExchangeMBArchiver,          nullptr, Plain, 158),
    NX_PACKAGE_ROW(NxLotusNotesDB,                nullptr, MultiInstance, 201, 1051),
    NX_PACKAGE_ROW(NxLotusNotesDoc,               nullptr, MultiInstance, 202, 203, 1052, 1053),
    NX_PACKAGE_ROW(NXContentIndexingServer,       nullptr, Plain, 251, 257, 260, 261),
    NX_PACKAGE_ROW(NXWebSearchServer,             nullptr, Plain, 252, 1174),
    NX_PACKAGE_ROW(NXOnlineContentIndexing,       nullptr, Plain, 253),
    NX_PACKAGE_ROW(NXWebSearchClient,             nullptr, Plain, 255),
    NX_PACKAGE_ROW(NXIndexingServer,              nullptr, Plain, 263, 1156),
    NX_PACKAGE_ROW(NXWebServerLite,               nullptr, Plain, 272),
    NX_PACKAGE_ROW(NXQRAgent,                     nullptr, Plain, 301, 1351),
    NX_PACKAGE_ROW(NXQREnabler,                   nullptr, Plain, 303, 304, 306, 307, 706, 1107, 1116, 1117),
    NX_PACKAGE_ROW(NXSnapVaultOpenSystemsEnabler, nullptr, Plain, 305, 1115),
    NX_PACKAGE_ROW(NXDB2,                         nullptr, Plain, 351, 1207),
    NX_PACKAGE_ROW(NXSQL,                         nullptr, Plain, 353, 1212),
    NX_PACKAGE_ROW(NXSRMExchange,                 nullptr, Plain, 403),
    NX_PACKAGE_ROW(NXFileReplication,             nullptr, Plain, 451, 1114),
    NX_PACKAGE_ROW(NXFileReplicationDriver,       nullptr, Plain, 452, 1113),
    NX_PACKAGE_ROW(NXWorkStationBackup,           nullptr, Plain, 454),
    NX_PACKAGE_ROW(NXSystemRecovery,              nullptr, Plain, 554),
    NX_PACKAGE_ROW(NXOrbisConsole,                nullptr, Plain, 701, 1118),
    NX_PACKAGE_ROW(NXFileSystemAdvanced,          nullptr, Plain, 702, 1101),
    NX_PACKAGE_ROW(NXActiveDirectory,             nullptr, Plain, 703),
    NX_PACKAGE_ROW(NXFileSystemDM,                nullptr, Plain, 705),
    NX_PACKAGE_ROW(NXVirtualServerAgent,          nullptr, Plain, 713),
    NX_PACKAGE_ROW(NXWebConsole,                  nullptr, Plain, 726, 1135),
    NX_PACKAGE_ROW(NXDiagnosticsAndUsageServer,   nullptr, Plain, 727),
    NX_PACKAGE_ROW(NXAdminConsole,                nullptr, Plain, 728),
    NX_PACKAGE_ROW(NXContentAnalyzer,             nullptr, Plain, 729, 1108),
    NX_PACKAGE_ROW(NXClinicalImageArchiving,      nullptr, Plain, 752),
    NX_PACKAGE_ROW(NXMongoDatabase,               nullptr, Plain, 952, 1604),
    NX_PACKAGE_ROW(NXMessageQueue,                nullptr, Plain, 954, 1602),
    NX_PACKAGE_ROW(NXSANVolume,                   nullptr, Plain, 1103),
    NX_PACKAGE_ROW(NXUnipressServer,              nullptr, Plain, 1119),
    NX_PACKAGE_ROW(NXFileSystemNetWare,           nullptr, Plain, 1121, 2001, 2005),
    NX_PACKAGE_ROW(NXGroupwiseDB,                 nullptr, Plain, 1122, 2004),
    NX_PACKAGE_ROW(NXNovellNDS,                   nullptr, Plain, 1124, 2002),
    NX_PACKAGE_ROW(NXObjectServer,                nullptr, Plain, 1129),
    NX_PACKAGE_ROW(NXInstallManagerApplication,   nullptr, AddOn, NX_ADDON_APPTYPE_PACKAGE_ID),
    NX_PACKAGE_ROW(NXInstallManagerApplication,   nullptr, Default),
};
// clang-format on
#undef NX_PACKAGE_ROW

} // namespace

const std::vector<NXPackageClassRow>& NXPackageClassTable()
{
    return kTable;
}

const NXPackageClassRow& NXPackageClassRowForId(int packageId)
{
    static const std::unordered_map<int, const NXPackageClassRow*> byId = [] {
        std::unordered_map<int, const NXPackageClassRow*> index;
        for (const NXPackageClassRow& row : kTable)
            for (int id : row.packageIds)
                index.emplace(id, &row);
        return index;
    }();
    auto it = byId.find(packageId);
    return it != byId.end() ? *it->second : kTable.back();
}

// Every package is configured by the install manager until the rule that
// tells the clients past the mail-server package merge joins packages/.
bool IsExchangeAgentConfigDeconfigDoneByKEL(NXKelLog&, NXCache*, int, int, DBtran*)
{
    return true;
}

NXInstallManagerApplication* NXCreateExchangePackage(NXInstallManager::PackageInformation& record,
                                                     NXInstallManager::Components* components, NXCache* cache,
                                                     DBtran* tran)
{
    return nxCreate<NXExchangePackage>(record, components, cache, tran);
}
