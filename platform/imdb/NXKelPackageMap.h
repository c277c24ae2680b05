#pragma once
// The package map of the install-manager catalogue (table kelPackageMap): per
// package and operating system, the package's type code and the application
// type it installs. On the caller's transaction, which it never ends.
class DBtran;

// Named operation for the fault-injection hook.
#define NXIM_OP_PACKAGE_MAP "NXKelPackageMap::GetPackageTypeAndAppType"
#define NXIM_OP_APP_TYPE_OF_PACKAGE "NXKelPackageMap::GetAppTypeByPackageId"

class NXKelPackageMap {
public:
    explicit NXKelPackageMap(DBtran* tran) : m_tran(tran) {}

    // The mapping of the package for the operating system, or else its
    // mapping for every operating system (0). 0 found, 100 no mapping
    // (outputs untouched), anything else an error code.
    int GetPackageTypeAndAppType(const int& packageId, const int& osId, int& packageType, int& appTypeId);
    // The application type of the package without an operating system: its
    // mapping for every operating system, else the one of the lowest
    // operating-system id. 0 found, 100 no mapping (output untouched).
    int GetAppTypeByPackageId(const int& packageId, int& appTypeId);
    // The mapping of the package for exactly that operating system (the row
    // for every operating system does not count). 0 found, 100 no mapping
    // (outputs untouched), anything else an error code.
    int GetPackageTypeAndAppTypeForOS(const int& packageId, const int& osId, int& packageType, int& appTypeId);

private:
    DBtran* m_tran;
};
