#pragma once
// The package catalogue of the install manager (table kelPackage, with the
// releases that support a package in kelPackageSupport). On the caller's
// transaction, which it never ends. Results: 0 success (outputs valid only
// then), 100 no such package (outputs untouched), anything else an error code
// of the database layer.
#include <string>
#include <vector>

#include "platform/message/NXInstallManagerMessages.h"

class DBtran;

// Named operations for the fault-injection hook.
#define NXIM_OP_PACKAGE_NAME "NXKelPackages::GetPackageNameFromId"
#define NXIM_OP_PACKAGE_SUPPORTED "NXKelPackages::IsPackageSupported"
#define NXIM_OP_ALL_PACKAGES_OF_TYPE "NXKelPackages::GetListofAllAvailablePackages"
#define NXIM_OP_ADD_UNLISTED_PACKAGE "NXKelPackages::AddUnlistedPackage"

class NXKelPackages {
public:
    explicit NXKelPackages(DBtran* tran = nullptr) : m_tran(tran) {}

    // The package's name. `displayName` is accepted for the callers (which
    // pass true): the catalogue keeps one name.
    int GetPackageNameFromId(const int& packageId, std::string& name, bool displayName);
    // Whether the release supports installing the package, and upgrading it
    // where it is installed. A package without release bounds is supported
    // by every release; 100 for a package not in the catalogue.
    int IsPackageSupported(const int& packageId, const int& releaseId, bool& supported, bool& upgradeSupported);
    // Appends one record (packageId, packageName) per package of the type
    // (1: the packages a client's default component list offers), by
    // ascending id. 0 also when none has the type.
    int GetListofAllAvailablePackages(std::vector<NXInstallManager::PackageInformation>& packages, int packageType);
    // Adds a row for a package that the shipped catalogue does not list but
    // that clients have installed by other means (the caller decides which
    // ids may have one): of type 0, so that no default component list offers
    // it, and without release bounds or a package-map row, so that it can be
    // recorded as installed on a client but is never installed through the
    // Hubnode. 0 also when the id has a row already, which is left as it is.
    int AddUnlistedPackage(const int& packageId, const std::string& name);

private:
    DBtran* m_tran;
};
