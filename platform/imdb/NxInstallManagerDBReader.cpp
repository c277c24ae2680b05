#include "platform/imdb/NxInstallManagerDBReader.h"

#include "platform/db/DBResult.h"
#include "platform/security/NXSecurityStore.h"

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
