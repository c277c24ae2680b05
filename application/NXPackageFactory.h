#pragma once
// The table from package id to the class that handles the package. Its
// source is the one place below packages/ that names the package handler
// classes: it includes their headers, and nothing else in application/ does.
// The application processor builds its objects through this table.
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

// Builds an object of the row's class without throwing; null when the
// allocation fails.
using NXPackageObjectCreate = NXInstallManagerApplication* (*)(NXInstallManager::PackageInformation& record,
                                                               NXInstallManager::Components* components,
                                                               NXCache* cache, DBtran* tran);

struct NXPackageClassRow {
    std::vector<int> packageIds;    // empty for the default row
    const char* className;          // the handler class of the packages
    void (NXCache::*cacheFlag)(bool); // set to true before the object is built, or null
    NXPackageRowKind kind;
    NXPackageObjectCreate create;
};

// Every row of the table, the add-on row and the default row last.
const std::vector<NXPackageClassRow>& NXPackageClassTable();
// The row of the package id, or the default row.
const NXPackageClassRow& NXPackageClassRowForId(int packageId);

// The mail-server configuration rule: false when the install manager does
// not configure the package on this client (a mail-server package of a
// client past the mail-server package merge), which then gets the non-agent
// mail-server package object of NXCreateExchangePackage.
bool IsExchangeAgentConfigDeconfigDoneByKEL(NXKelLog& log, NXCache* cache, int operation, int packageId,
                                            DBtran* tran);
NXInstallManagerApplication* NXCreateExchangePackage(NXInstallManager::PackageInformation& record,
                                                     NXInstallManager::Components* components, NXCache* cache,
                                                     DBtran* tran);
