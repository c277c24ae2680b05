// User activation of laptop clients: which users are activated on which
// laptops (APP_UserClientAssoc), read, set and answered as XML.
#include "platform/activation/UserActivationOperations.h"

#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"

namespace UserActivation {

namespace {

// Turns a database or injected error into the result pair that the operations below return. With
// rc 5 and the text "locked" it gives "Database error 5: locked"; with an empty text the colon is
// left off as well.
ActivateResult dbError(int rc, const std::string& error)
{
    return {ACTIVATE_DB_ERROR, "Database error " + std::to_string(rc) + (error.empty() ? "" : ": " + error)};
}

// 0 and `found` for a row that the query selects, or a database error.
int exists(DBtran* tran, const char* sql, const std::vector<DBValue>& values, bool& found, std::string& error)
{
    // The rows are fetched only because the query needs somewhere to put them; callers look at
    // `found` and never at a column.
    NXDBRows rows;
    int rc = NXDBQuery(tran, sql, values, &rows, &error);
    found = rc == NXDB_OK;
    // Finding nothing is an ordinary answer here, so it becomes NXDB_OK with `found` false.
    // Callers can then treat every non-zero code as a real failure.
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}

// Serializes a result code and an activation state into the text that ActivateUser puts in place
// of its request.
std::string answer(ACTIVATE_RET result, int state)
{
    App::ActivateClientResp response;
    response.setint64(App::ActivateClientResp::errorCode, result);
    response.setint64(App::ActivateClientResp::activationState, state);
    std::string xml;
    response.serialize(xml);
    return xml;
}

} // namespace

// Looks for a row that joins this user and this client. The locale and the caller's kind have no
// influence on the answer, and `needed` keeps its old value when a database error is returned.
ActivateResult UserActivationOperations::GetActivationFlag(int userId, unsigned long clientId, int, bool& needed,
                                                           ACTIVATE_INVOKED_FROM, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXUA_OP_GET_FLAG))
        return dbError(rc, "injected failure");
    // An id of 0 or below stands for no user, so nothing has to be activated and the table is not
    // read.
    if (userId <= 0) {
        needed = false;
        return {ACTIVATE_SUCCESS, ""};
    }
    bool found = false;
    std::string error;
    if (int rc = exists(tran, "SELECT 1 FROM APP_UserClientAssoc WHERE clientId = ? AND userId = ?",
                        {static_cast<long long>(clientId), userId}, found, error))
        return dbError(rc, error);
    needed = !found;
    return {ACTIVATE_SUCCESS, ""};
}

// `xml` is both input and output. A refusal or a success replaces it with an answer, while a
// database error leaves the request text in place, so callers must look at the result code before
// reading it as an answer.
ActivateResult UserActivationOperations::ActivateUser(std::string& xml, ACTIVATE_INVOKED_FROM, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXUA_OP_ACTIVATE))
        return dbError(rc, "injected failure");
    App::ActivateClientReq request;
    if (request.unserialize(xml) != 0) {
        xml = answer(ACTIVATE_REFUSED, 0);
        return {ACTIVATE_REFUSED, "The activation request cannot be read."};
    }
    const auto* client = request.getObjectAccessor(App::ActivateClientReq::client);
    const auto* user = request.getObjectAccessor(App::ActivateClientReq::user);
    const auto* plan = request.getObjectAccessor(App::ActivateClientReq::plan);
    // A part that is absent from the request gives id 0. For the client and the user this leads to
    // the refusal below; a plan id of 0 is accepted and stored.
    const long long clientId = client ? client->getint64(NxEntities::ClientEntity::clientId) : 0;
    const long long userId = user ? user->getint64(NxEntities::UserEntity::userId) : 0;
    const long long planId = plan ? plan->getint64(NxEntities::PlanEntity::planId) : 0;

    std::string error;
    bool knownClient = false, knownUser = false;
    // A client marked as deleted counts as unknown. Both lookups run before the ids are judged, so
    // a database error is reported ahead of a refusal.
    if (int rc = exists(tran, "SELECT 1 FROM APP_Client WHERE id = ? AND deleted = 0", {clientId}, knownClient, error))
        return dbError(rc, error);
    if (int rc = exists(tran, "SELECT 1 FROM SEC_User WHERE id = ?", {userId}, knownUser, error))
        return dbError(rc, error);
    if (clientId <= 0 || userId <= 0 || !knownClient || !knownUser) {
        xml = answer(ACTIVATE_REFUSED, 0);
        return {ACTIVATE_REFUSED,
                "Unknown user [" + std::to_string(userId) + "] or client [" + std::to_string(clientId) + "]."};
    }
    NXDBRows rows;
    // No row means that nobody is activated on the laptop yet: both flags below stay false and the
    // result is ACTIVATE_SUCCESS.
    int rc = NXDBQuery(tran, "SELECT userId FROM APP_UserClientAssoc WHERE clientId = ?", {clientId}, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return dbError(rc, error);
    bool already = false, others = false;
    for (const auto& row : rows)
        (row[0].i == userId ? already : others) = true;
    // The user's own activation takes precedence over those of others. If the laptop has only a
    // row for user 9 and user 7 is activated, `others` is set, the result is ACTIVATE_REASSOCIATED
    // and the row of user 9 is replaced.
    ACTIVATE_RET result = already ? ACTIVATE_ALREADY_ASSOCIATED : others ? ACTIVATE_REASSOCIATED : ACTIVATE_SUCCESS;
    // A repeated activation writes nothing, so the existing row keeps its plan and its activation
    // time.
    if (!already) {
        // A laptop belongs to one user: another user's activation ends.
        if ((rc = NXDBQuery(tran, "DELETE FROM APP_UserClientAssoc WHERE clientId = ?", {clientId}, nullptr, &error)) !=
                NXDB_OK &&
            rc != NXDB_NO_ROW)
            return dbError(rc, error);
        if ((rc = NXDBQuery(
                 tran, "INSERT INTO APP_UserClientAssoc (clientId, userId, planId, activated) VALUES (?, ?, ?, ?)",
                 {clientId, userId, planId, static_cast<long long>(std::time(nullptr))}, nullptr, &error)) != NXDB_OK)
            return dbError(rc, error);
    }
    // State 1 is answered for a repeated activation too, since the user is active on the laptop in
    // either case.
    xml = answer(result, 1);
    return {result, ""};
}

// Reads the user's laptops in order of client id, filters them by operating-system family and
// serializes what remains. An empty list is still written to `text`; a database error leaves
// `text` untouched.
ActivateResult UserActivationOperations::CheckIfAlreadyAssociated(int userId, int, int osType, std::string& text,
                                                                  ACTIVATE_INVOKED_FROM, DBtran* tran, int)
{
    if (int rc = NxFaultInjection::check(NXUA_OP_CHECK_ASSOCIATED))
        return dbError(rc, "injected failure");
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran,
                       "SELECT c.id, c.name, c.net_hostname, c.kelOperatingSystemId FROM APP_UserClientAssoc a "
                       "JOIN APP_Client c ON c.id = a.clientId WHERE a.userId = ? AND c.deleted = 0 ORDER BY c.id",
                       {userId}, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return dbError(rc, error);
    App::AssociatedClientsResp response;
    CNMessageList* clients = response.getlistobject(App::AssociatedClientsResp::clients, true);
    NXKelOperatingSystem os(tran);
    for (const auto& row : rows) {
        // The family is looked up per laptop only when a filter is given. A laptop whose family
        // cannot be determined is left out instead of failing the whole query.
        if (osType != NXKEL_OSTYPE_ANY) {
            int family = NXKEL_OSTYPE_ANY;
            if (os.GetOSType(static_cast<int>(row[3].i), family) != 0 || family != osType)
                continue;
        }
        CNMessageBase& client = clients->append();
        client.setint64(NxEntities::ClientEntity::clientId, row[0].i);
        client.setstring(NxEntities::ClientEntity::clientName, row[1].s);
        client.setstring(NxEntities::ClientEntity::hostName, row[2].s);
    }
    // The result follows the filtered list, not the rows read: a user with two laptops, both of
    // another family, gets ACTIVATE_SUCCESS and an empty list.
    const bool any = !clients->empty();
    response.serialize(text);
    return {any ? ACTIVATE_ALREADY_ASSOCIATED : ACTIVATE_SUCCESS, ""};
}

ActivateResult UserActivationOperations::DeactivateUser(int userId, unsigned long clientId, int, DBtran* tran,
                                                        ACTIVATE_INVOKED_FROM, int)
{
    if (int rc = NxFaultInjection::check(NXUA_OP_DEACTIVATE))
        return dbError(rc, "injected failure");
    std::string error;
    // Both ids must match, so another user's activation on the same laptop stays as it is.
    int rc = NXDBQuery(tran, "DELETE FROM APP_UserClientAssoc WHERE clientId = ? AND userId = ?",
                       {static_cast<long long>(clientId), userId}, nullptr, &error);
    // A delete that matched nothing is reported as a refusal, which lets the caller tell it from a
    // database failure.
    if (rc == NXDB_NO_ROW)
        return {ACTIVATE_REFUSED,
                "User [" + std::to_string(userId) + "] is not activated on client [" + std::to_string(clientId) + "]."};
    if (rc != NXDB_OK)
        return dbError(rc, error);
    return {ACTIVATE_SUCCESS, ""};
}

} // namespace UserActivation
