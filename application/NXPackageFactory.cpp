// The table from package id to the handler class of the package, through which
// the application processor builds its objects.
#include "application/NXPackageFactory.h"

#include <new>
#include <unordered_map>

#include "application/NXInstallManagerApplication.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/imdb/NXKelPackageIds.h"

namespace {

// Turns a package id into the function that builds the object of its handler class. The written
// rows give each class by name only; on first use table() asks NXPackageHandlerCreator for the
// creator of each name and puts createBaseObject where there is none. NXPackageClassRowForId then
// searches an index of pointers into that finished table, so the rows must stay where they are
// once built. NXCreateExchangePackage goes round the table and finds its one class by name, with
// the same fallback.
NXInstallManagerApplication* createBaseObject(NXInstallManager::PackageInformation& record,
                                              NXInstallManager::Components* components, NXCache* cache, DBtran* tran)
{
    // With nothrow, a failed allocation gives null and the constructor is not run, so the caller
    // has to test the result. The object comes from plain new and is handed over as a raw pointer.
    return new (std::nothrow) NXInstallManagerApplication(record, components, cache, tran);
}

// The creator of the named handler class, or of the base class while that
// class is not built.
NXPackageObjectCreate creatorOf(const char* className)
{
    // The lookup goes by the text of the name, so a handler must be registered under exactly the
    // spelling used in its row. A name that is not found is no error here: if "NXHubnode" had no
    // creator, packages 20 and 1020 would simply get base objects.
    NXPackageObjectCreate create = NXPackageHandlerCreator(className);
    // The result is never null, which is why callers can call through it without a check.
    return create ? create : &createBaseObject;
}

// The rows as written; their creators are looked up when the table is first
// used. A handler whose constructor takes more (the mail-server agent of
// package 155 is built with a profile) has a creator in packages/ that
// passes it.
#define NX_PACKAGE_ROW(cls, flag, kind, ...)                                                                           \
    NXPackageClassRow                                                                                                  \
    {                                                                                                                  \
        {__VA_ARGS__}, #cls, flag, NXPackageRowKind::kind, nullptr                                                     \
    }

// clang-format off
std::vector<NXPackageClassRow> writtenRows()
{
    // The Default row has to stay last, because NXPackageClassRowForId takes table().back() for an
    // unknown id. Its empty id list keeps it out of the index. The macro turns the class name into
    // a string, so no handler header is needed, but the compiler does not notice a misspelt name
    // either. Each creator is still null at this point; table() fills it in.
    return {
        NX_PACKAGE_ROW(NXFileSystem,                  &NXCache::SetBaseSelected,    Plain, 1, 1002),
        NX_PACKAGE_ROW(NXHubnode,                     &NXCache::SetHubnodeSelected, Plain, 20, 1020),
        NX_PACKAGE_ROW(NXMediaAgent,                  &NXCache::SetMediaAgent,      Plain, NX_PACKAGE_WINDOWS_MEDIA_AGENT,
                       NX_PACKAGE_UNIX_MEDIA_AGENT, NX_PACKAGE_NETWARE_MEDIA_AGENT),
        NX_PACKAGE_ROW(NXNDMPRemoteServer,            nullptr, Plain, 52, 1302),
        NX_PACKAGE_ROW(NXAnalytics,                   nullptr, Plain, 55),
        NX_PACKAGE_ROW(NX3dfs,                        nullptr, Plain, 56, 1307),
        NX_PACKAGE_ROW(NXSharePointAgent,             nullptr, Plain, 101, 102),
        NX_PACKAGE_ROW(NXExchangeDB,                  nullptr, Plain, 151),
        NX_PACKAGE_ROW(NXExchangeMB,                  nullptr, Plain, 152),
        NX_PACKAGE_ROW(NXExchangePF,                  nullptr, Plain, 153),
        NX_PACKAGE_ROW(NXExchangeWebFolder,           nullptr, Plain, 154),
        NX_PACKAGE_ROW(NXExchangeAgent,               nullptr, Plain, 155),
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
}
// clang-format on
#undef NX_PACKAGE_ROW

// The one copy of the rows that the rest of the code reads. Nothing changes the vector after it is
// built, so references and pointers to its rows stay valid while the program runs.
const std::vector<NXPackageClassRow>& table()
{
    // A static local is initialised once, on the first call, even when several threads arrive
    // together. Doing the lookups here and not in a global keeps them from running before other
    // globals are set up.
    static const std::vector<NXPackageClassRow> rows = [] {
        std::vector<NXPackageClassRow> built = writtenRows();
        // The loop must run by reference: it writes the creator into the vector's own rows, and a
        // copy would leave them null.
        for (NXPackageClassRow& row : built)
            row.create = creatorOf(row.className);
        return built;
    }();
    return rows;
}

} // namespace

// Gives out the same vector the id index points into, so a row found by id is also an element of
// this table.
const std::vector<NXPackageClassRow>& NXPackageClassTable()
{
    return table();
}

// Does not fail for an unknown id: the caller gets the Default row and can tell it by its kind or
// its empty packageIds.
const NXPackageClassRow& NXPackageClassRowForId(int packageId)
{
    // Flattens the id lists, so several ids can lead to one row: 52 and 1302 both point to the
    // NXNDMPRemoteServer row. The index stores addresses, hence the loop over the rows by
    // reference. emplace keeps the first entry, so if an id were listed twice the earlier row
    // would win.
    static const std::unordered_map<int, const NXPackageClassRow*> byId = [] {
        std::unordered_map<int, const NXPackageClassRow*> index;
        for (const NXPackageClassRow& row : table())
            for (int id : row.packageIds)
                index.emplace(id, &row);
        return index;
    }();
    auto it = byId.find(packageId);
    return it != byId.end() ? *it->second : table().back();
}

NXInstallManagerApplication* NXCreateExchangePackage(NXInstallManager::PackageInformation& record,
                                                     NXInstallManager::Components* components, NXCache* cache,
                                                     DBtran* tran)
{
    // No row of the table names this class, so its creator is looked up here, once on the first
    // call, and kept for later ones.
    static const NXPackageObjectCreate create = creatorOf("NXExchangePackage");
    return create(record, components, cache, tran);
}
