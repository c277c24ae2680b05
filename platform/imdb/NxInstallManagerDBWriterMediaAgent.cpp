// Install-manager writes of a media agent's install: the user groups the new
// media agent is attached to.
#include <openssl/crypto.h>

#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/security/NXCompanyAuthcode.h"

int NxInstallManagerDBWriter::AttachUserGrpstoMABeingInstalled(const int& clientId, const int& userId,
                                                               std::string organizationAuthCode)
{
    int companyId = 0;
    std::string error;
    int rc = NxFaultInjection::check(NXIM_OP_ATTACH_MA_USER_GROUPS);
    if (rc == 0)
        rc = NXFindCompanyByAuthcode(organizationAuthCode, companyId, error, m_tran);
    OPENSSL_cleanse(organizationAuthCode.data(), organizationAuthCode.size());
    if (rc != 0)
        return rc;
    if (userId <= 0 && companyId == 0)
        return NXDB_OK;
    // One statement: the groups are attached together or not at all.
    rc = NXDBQuery(
        m_tran,
        "INSERT OR IGNORE INTO MM_MediaAgentUserGroup (clientId, groupId) SELECT ?, g.id FROM SEC_UserGroup g "
        "WHERE (? > 0 AND g.id IN (SELECT groupId FROM SEC_UserGroupMember WHERE userId = ?)) "
        "OR (? <> 0 AND g.companyId = ?)",
        {DBValue(clientId), DBValue(userId), DBValue(userId), DBValue(companyId), DBValue(companyId)}, nullptr, &error);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
