#pragma once
// Install-manager queries that the library does not make through its own
// table records. One object per use on the caller's transaction, which it
// never ends. Results: 0 success (outputs valid only then), 100 where a call
// says so, anything else an error code of the database layer.
//
// A query is one member here and one function in the source.
#include <cstdint>
#include <string>

class DBtran;

// Named operations for the fault-injection hook.
#define NXIM_OP_RELEASE_ID "NxInstallManagerDBReader::GetReleaseIdFromReleaseString"
#define NXIM_OP_ADD_ON_PACKAGE "NxInstallManagerDBReader::GetAddOnPackageByPackageId"
#define NXIM_OP_CLIENT_BACKED_UP "NxInstallManagerDBReader::isClientBackedup"
#define NXIM_OP_DUMMY_HN "NxInstallManagerDBReader::GetDummyHNAssociatedClient"
#define NXIM_OP_VALID_INSTALL_JOB "NxInstallManagerDBReader::isValidInstallOrUpgradeJob"
#define NXIM_OP_DEFAULT_INSTANCE "NxInstallManagerDBReader::GetDefaultInstanceId"

class NxInstallManagerDBReader {
public:
    explicit NxInstallManagerDBReader(DBtran* tran = nullptr) : m_tran(tran) {}

    // The release id of a release string as requests carry it ("11"); 100
    // for an unknown string.
    int GetReleaseIdFromReleaseString(std::string releaseString, int& releaseId);
    // The add-on package of the package (the package itself when it is an
    // add-on package); 100 when it is not one. The client is accepted for
    // the callers and does not change the answer.
    int GetAddOnPackageByPackageId(const int& clientId, const int& packageId, int& addOnPackageId);
    // Whether a backup job wrote data of the client.
    int isClientBackedup(const int& clientId, bool& backedUp);
    // The dummy Hubnode client the client is associated with (0 when none).
    int GetDummyHNAssociatedClient(int clientId, int& associatedClientId);

    // The account of the user with that e-mail address (case ignored): the
    // domain, "/" and the user name, or the user name alone for a user of the
    // Hubnode. `account` is left as it was when no user has the address.
    int GetUserByEmail(const char* email, std::string& account);

    // Whether the job is a software install or upgrade job that has not
    // finished (pending, waiting or suspended; a running one is asked of the
    // job manager). An unknown job is not valid (0).
    int isValidInstallOrUpgradeJob(std::int64_t jobId, bool& valid);
    // The default instance of the agent (application type) on the client,
    // also when it is marked deleted; 100 when it has none.
    int GetDefaultInstanceId(unsigned long clientId, unsigned long appTypeId, unsigned long& instanceId);
    // The default subclient of the agent's default instance and backup set;
    // 100 when there is none. The third argument is not used.
    int GetDefaultSubclientId(unsigned long clientId, unsigned long appTypeId, int unused,
                              unsigned long& subclientId);

private:
    DBtran* m_tran;
};
