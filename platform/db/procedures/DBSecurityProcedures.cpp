// Stored procedures of the security area.
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/DBProcedureRegistry.h"
#include "platform/db/DBResult.h"
#include "platform/db/procedures/DBDomainProcedures.h"

namespace {

// APPCheckLoginRequiredForUser(account): the user's id and 1 when the user
// must log in, else 0; no row for an unknown account. The account is
// "domain/user" (split at the first "/") or a user name alone (a user
// without a domain); names match without regard to case (the columns'
// collation).
int appCheckLoginRequiredForUser(NXDBProcCall& call)
{
    if (int rc = call.checkInputs("s"))
        return rc;
    const DBValue& account = call.inputs()[0];
    if (account.isNull())
        return NXDB_OK;
    std::string domain, user = account.s;
    if (std::size_t slash = account.s.find('/'); slash != std::string::npos) {
        domain = account.s.substr(0, slash);
        user = account.s.substr(slash + 1);
    }
    std::vector<std::vector<DBValue>> rows;
    int rc = call.query("SELECT id, loginRequired <> 0 FROM SEC_User WHERE domainName = ? AND login = ?",
                        {DBValue(domain), DBValue(user)}, rows);
    if (rc != NXDB_OK)
        return rc;
    for (auto& row : rows)
        call.addRow(std::move(row));
    return NXDB_OK;
}

// sec_updateUserCredentials(userId, state): records the state and the time
// in the user's credentials row, creating the row (without a password) for
// a user that has none. An unknown user changes nothing (100).
int secUpdateUserCredentials(NXDBProcCall& call)
{
    if (int rc = call.checkInputs("ii"))
        return rc;
    const long long now = static_cast<long long>(std::time(nullptr));
    return call.execute("INSERT INTO SEC_UserCredential (userId, state, modified)"
                        " SELECT id, ?, ? FROM SEC_User WHERE id = ?"
                        " ON CONFLICT (userId) DO UPDATE SET state = excluded.state, modified = excluded.modified",
                        {call.inputs()[1], DBValue(now), call.inputs()[0]});
}

} // namespace

void NXDBRegisterSecurityProcedures()
{
    DBProcedureRegistry::add("APPCheckLoginRequiredForUser", appCheckLoginRequiredForUser);
    DBProcedureRegistry::add("sec_updateUserCredentials", secUpdateUserCredentials);
}
