#pragma once
// The packages installed on clients (table kelInstalledPackages), on the
// caller's transaction, which it never ends. Results: 0 success (outputs
// valid only then), anything else an error code of the database layer.
#include <string>
#include <vector>

#include "platform/imdb/SPVersion.h"

class DBtran;

// What a client reports of one installed package: its version and the
// updates installed beyond its service pack and missing from it ("None"
// when there are none, else the names joined by ",").
struct NXKelInstallUpdateInfo {
    FullVersion m_version;
    std::string m_sAdditionalUpdates = "None";
    std::string m_sMissingUpdates = "None";
};

// Named operations for the fault-injection hook.
#define NXIM_OP_ALL_PACKAGES "NXInstalledPackages::GetAllPackagesForClient"
#define NXIM_OP_LIST_PACKAGES "NXInstalledPackages::GetListOfInstalledPackages"
#define NXIM_OP_IS_INSTALLED "NXInstalledPackages::IsPackageInstalled"
#define NXIM_OP_IS_INSTALLED_ON_CLUSTER "NXInstalledPackages::IsPackageInstalledOnCluster"
#define NXIM_OP_SP_LEVEL "NXInstalledPackages::GetServicePackLevel"
#define NXIM_OP_SET_INSTALL_STATE "NXInstalledPackages::SetPackageInstallState"
#define NXIM_OP_DELETE_PACKAGE "NXInstalledPackages::DeletePackageInfo"
#define NXIM_OP_DELETE_CLIENT_PACKAGES "NXInstalledPackages::DeletePackageInfoForClient"
#define NXIM_OP_INSTALLED_CLIENT_PACKAGES "NXInstalledPackages::GetClientPackages"
#define NXIM_OP_SET_UPDATE_INFO "NXInstalledPackages::SetUpdateInfo"
#define NXIM_OP_HIGHEST_SP "NXInstalledPackages::GetHighestSPLevel"
#define NXIM_OP_UPDATE_BASELINE "NXInstalledPackages::UpdateBaselineWithClientVersionStrUpdated"

// Package states of GetClientPackages.
inline constexpr int NXIM_PACKAGE_STATE_INSTALLED = 2;

class NXInstalledPackages {
public:
    explicit NXInstalledPackages(DBtran* tran) : m_tran(tran) {}

    // The ids of every package recorded for the client, ascending; the list
    // is replaced.
    int GetAllPackagesForClient(int clientId, std::vector<int>& packages);
    // The ids of the packages installed on the client, ascending; the list is
    // replaced. Every recorded package counts as installed.
    int GetListOfInstalledPackages(int clientId, std::vector<int>& packages);
    int IsPackageInstalled(const int& clientId, const int& packageId, bool& installed);
    // Whether the package of a clustered (virtual) client is installed on
    // the given physical node: its row names that node's client name.
    int IsPackageInstalledOnCluster(const int& clientId, const int& physicalClientId, const int& packageId,
                                    bool& installed);
    // The highest service pack of the client's packages and its minor
    // version; 100 when the client has no package (outputs untouched).
    int GetServicePackLevel(int clientId, int& level, int& minor);

    // Records the package as installed on the client now, by the operation
    // ("Install", "ReInstall", "Release Upgrade", "Package Sync", ...) and
    // the user; an existing row of the client and package is updated.
    // `result` receives the row's id. The release id is accepted for the
    // callers: the client's release is kept on its client record.
    int SetPackageInstallState(const int& clientId, const int& packageId, const int& releaseId,
                               const std::string& opType, const int& userId, int& result);
    // Removes the package's row of the client; `deleted` receives the number
    // of rows removed (0 when the package was not recorded, which is no
    // failure).
    int DeletePackageInfo(const int& clientId, const int& packageId, int& deleted);
    // Removes every package row of the client (0 also when it had none).
    // `allNodes` is accepted for the callers: a client's rows are removed
    // whatever node they name.
    int DeletePackageInfoForClient(const int& clientId, bool allNodes);

    // ---- Patch levels
    // The ids of the client's packages in the state, ascending; the list is
    // replaced. Every recorded package is installed (state 2); no package
    // is in any other state.
    int GetClientPackages(int clientId, int state, std::vector<int>& packages);
    // Records the package's reported version and updates on the client's
    // row of the package; for a clustered client (`physicalClientId` above 0)
    // the row names that physical node. A package without a row gets one
    // when `addWhenMissing` is set (operation "Patch Update"), else 100.
    int SetUpdateInfo(int clientId, int physicalClientId, int packageId, const NXKelInstallUpdateInfo* info,
                      bool addWhenMissing);

    // ---- Common information of a client's packages
    // The highest service pack recorded for the package on the client; 100
    // when the package is not recorded there (`level` untouched).
    int GetHighestSPLevel(int clientId, int packageId, int& level);

    // ---- Baselines
    // Brings the baseline mark (Baseline) of the clients' package rows in
    // line with their recorded release: 1 when the client's release is the
    // Hubnode's (client 2), else 0. With `clientIds` empty every client is
    // considered and the list receives the ids of the clients whose rows
    // changed (ascending); otherwise only the listed clients are. Deleted
    // clients are left alone.
    int UpdateBaselineWithClientVersionStrUpdated(std::vector<int>& clientIds);

private:
    int packageIds(const char* operation, int clientId, std::vector<int>& packages);
    template <class... A>
    int exists(const char* operation, bool& found, const char* where, const A&... values);

    DBtran* m_tran;
};
