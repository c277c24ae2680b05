#pragma once
// The table from package id to the class that handles the package. The
// application processor builds its objects through this table.
//
// The table names each handler class; it does not include the handler's
// header. The handler classes and their creators live in packages/, which
// stands above application/: the factory reaches them only through the
// functions declared at the end of this header and defined in packages/:
// NXPackageHandlerCreator for the creators of the table's classes
// (NXPackageHandlers.cpp, the one place that lists them), and the
// mail-server rule with its package object (NXExchangePackage.cpp). A row
// whose class has no creator there yet is served by the base class.
#include <string_view>
#include <vector>

#include "platform/message/NXInstallManagerMessages.h"

class DBtran;
class NXCache;
class NXKelLog;
class NXInstallManagerApplication;

// How the factory treats the object of a row.
enum class NXPackageRowKind {
    Plain,         // one object
    MultiInstance, // one object per instance, except on a client upgrade
    AddOn,         // package 3000: a base object with the request's application type
    Default,       // an id without a row of its own
};

// Builds an object of a handler class without throwing; null when the
// allocation fails.
using NXPackageObjectCreate = NXInstallManagerApplication* (*)(NXInstallManager::PackageInformation& record,
                                                               NXInstallManager::Components* components, NXCache* cache,
                                                               DBtran* tran);

struct NXPackageClassRow {
    std::vector<int> packageIds;      // empty for the default row
    const char* className;            // the handler class of the packages
    void (NXCache::*cacheFlag)(bool); // set to true before the object is built, or null
    NXPackageRowKind kind;
    // The creator of the row's class, or of the base class while that class
    // is not built.
    NXPackageObjectCreate create;
};

// Every row of the table, the add-on row and the default row last.
const std::vector<NXPackageClassRow>& NXPackageClassTable();
// The row of the package id, or the default row.
const NXPackageClassRow& NXPackageClassRowForId(int packageId);

// The creator of the package handler class of that name, or null when no
// handler class of that name is built. Defined in packages/.
NXPackageObjectCreate NXPackageHandlerCreator(std::string_view className);

// The mail-server configuration rule: false when the install manager does
// not configure the package on this client (a mail-server package of a
// client past the mail-server package merge), which then gets the object of
// NXCreateExchangePackage instead of its row's. Defined in packages/ with
// the mail-server package (NXExchangePackage.cpp).
bool IsExchangeAgentConfigDeconfigDoneByKEL(NXKelLog& log, NXCache* cache, int operation, int packageId, DBtran* tran);
// The non-agent mail-server package object (the handler class
// "NXExchangePackage"; the base class while that class is not built).
NXInstallManagerApplication* NXCreateExchangePackage(NXInstallManager::PackageInformation& record,
                                                     NXInstallManager::Components* components, NXCache* cache,
                                                     DBtran* tran);
