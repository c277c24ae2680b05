#include "platform/imdb/NxInstallManagerDBReader.h"

#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXIMDBTables.h"
#include "platform/jobs/NXManageDBForJM.h"
#include "platform/security/NXSecurityStore.h"

int NxInstallManagerDBReader::GetReleaseIdFromReleaseString(std::string releaseString, int& releaseId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_RELEASE_ID))
        return rc;
    NXIM_Release_t row;
    // Id 0 is the row "not known", never a release.
    int rc = nxdbSelectOne<NXIM_Release>(m_tran, row, nullptr, "name = %s AND id <> 0", releaseString.c_str());
    if (rc == NXDB_OK)
        releaseId = row.id;
    return rc;
}

int NxInstallManagerDBReader::GetAddOnPackageByPackageId(const int&, const int& packageId, int& addOnPackageId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_ADD_ON_PACKAGE))
        return rc;
    NXIM_AddOnPackage_t row;
    int rc = nxdbSelectOne<NXIM_AddOnPackage>(m_tran, row, nullptr, "id = %d", packageId);
    if (rc == NXDB_OK)
        addOnPackageId = row.id;
    return rc;
}

int NxInstallManagerDBReader::isClientBackedup(const int& clientId, bool& backedUp)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_BACKED_UP))
        return rc;
    NXIM_BackupJob_t row;
    int rc = nxdbSelectOne<NXIM_BackupJob>(m_tran, row, nullptr, "clientId = %d", clientId);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    backedUp = rc == NXDB_OK;
    return NXDB_OK;
}

int NxInstallManagerDBReader::GetDummyHNAssociatedClient(int clientId, int& associatedClientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_DUMMY_HN))
        return rc;
    int associated = 0;
    int rc = ClientProperties(static_cast<unsigned long>(clientId)).getDummyHNAssociatedClient(associated, m_tran);
    if (rc != 0 && rc != NX_APPMODEL_NOT_SET)
        return rc;
    associatedClientId = rc == 0 ? associated : 0;
    return 0;
}

int NxInstallManagerDBReader::GetUserByEmail(const char* email, std::string& account)
{
    if (!email)
        return NXDB_NO_ROW;
    NXSecurityUser user;
    int rc = NXSecurityFindUserByEmail(email, user, m_tran);
    if (rc == NXDB_OK)
        account = user.domainName.empty() ? user.login : user.domainName + "/" + user.login;
    return rc;
}

int NxInstallManagerDBReader::isValidInstallOrUpgradeJob(std::int64_t jobId, bool& valid)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_VALID_INSTALL_JOB))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran,
                       "SELECT 1 FROM JM_Job WHERE jobId = ? AND jobType IN (?, ?) AND state IN (?, ?, ?)",
                       {DBValue(static_cast<long long>(jobId)), DBValue(NX_JOB_INSTALL_SOFTWARE),
                        DBValue(NX_JOB_UPGRADE_SOFTWARE), DBValue(NX_JOB_PENDING), DBValue(NX_JOB_WAITING),
                        DBValue(NX_JOB_SUSPENDED)},
                       &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    valid = rc == NXDB_OK;
    return NXDB_OK;
}

int NxInstallManagerDBReader::GetDefaultInstanceId(unsigned long clientId, unsigned long appTypeId,
                                                   unsigned long& instanceId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_DEFAULT_INSTANCE))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran,
                       "SELECT id FROM APP_InstanceName WHERE clientId = ? AND appTypeId = ? AND isDefault = 1",
                       {DBValue(static_cast<long long>(clientId)), DBValue(static_cast<long long>(appTypeId))},
                       &rows);
    if (rc == NXDB_OK)
        instanceId = static_cast<unsigned long>(rows[0][0].i);
    return rc;
}

int NxInstallManagerDBReader::GetDefaultSubclientId(unsigned long clientId, unsigned long appTypeId, int,
                                                    unsigned long& subclientId)
{
    return ClientApplicationList().getDefaultSubclient(clientId, appTypeId, subclientId, m_tran);
}
