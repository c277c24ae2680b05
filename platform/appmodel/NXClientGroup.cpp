// Client groups of the domain (APP_ClientGroup) and the membership of clients
// in them.
#include "platform/appmodel/NXClientGroup.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/db/TranWrapper.h"

// Finds a client group by name or by id, and records which groups a client belongs to.
// NXClientGroup reads its row through load on first use and then answers from memory, until lookup
// is called directly. ClientGroupAssoc keeps no group data and works on plain group ids, such as
// those getClientGroupId returns.
NXClientGroup::NXClientGroup(int, const std::string& name) : m_name(name), m_byName(true) {}

NXClientGroup::NXClientGroup(unsigned long groupId) : m_id(groupId) {}

int NXClientGroup::lookup(DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CLIENT_GROUP_LOOKUP))
        return m_error.remember(rc, "injected failure");
    NXDBRows rows;
    std::string error;
    // If several groups share the name, the lowest id wins: of 4 and 9, group 4 is taken.
    int rc = m_byName ? NXDBQuery(tran, "SELECT id, name FROM APP_ClientGroup WHERE name = ? ORDER BY id LIMIT 1",
                                  {DBValue(m_name)}, &rows, &error)
                      : NXDBQuery(tran, "SELECT id, name FROM APP_ClientGroup WHERE id = ?",
                                  {DBValue(static_cast<long long>(m_id))}, &rows, &error);
    m_loaded = rc == NXDB_OK;
    if (!m_loaded)
        return m_error.remember(rc, rc == NXDB_NO_ROW ? "No such client group" : error);
    // m_byName stays as it was, so another lookup searches by name again and can end on a
    // different id.
    m_id = static_cast<unsigned long>(rows[0][0].i);
    m_name = rows[0][1].s;
    return NXDB_OK;
}

int NXClientGroup::getClientGroupId(unsigned long& id, DBtran* tran)
{
    if (int rc = load(tran))
        return rc;
    id = m_id;
    return NXDB_OK;
}

int NXClientGroup::getName(std::string& name, DBtran* tran)
{
    if (int rc = load(tran))
        return rc;
    name = m_name;
    return NXDB_OK;
}

int ClientGroupAssoc::setClientGroupList(unsigned long clientId, const std::list<unsigned long>& groupIds,
                                         bool existingClient, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_SET_CLIENT_GROUP_LIST))
        return m_error.remember(rc, "injected failure");
    // The statements below run on own.get(), and the commit step comes after the last insert, so
    // an error returns before reaching it.
    TranWrapper own(tran, "ClientGroupAssoc::setClientGroupList");
    if (int rc = own.ensureTran())
        return m_error.remember(rc, "No transaction to set client groups on");
    std::string error;
    const DBValue client(static_cast<long long>(clientId));
    // With the list 2, 3, an existing client in groups 1 and 2 ends in 1, 2 and 3, while a new
    // client ends in 2 and 3 only.
    if (!existingClient) {
        int rc = NXDBQuery(own.get(), "DELETE FROM APP_ClientGroupAssoc WHERE clientId = ?", {client}, nullptr, &error);
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return m_error.remember(rc, error);
    }
    for (unsigned long groupId : groupIds) {
        int rc =
            NXDBQuery(own.get(), "INSERT OR IGNORE INTO APP_ClientGroupAssoc (clientGroupId, clientId) VALUES (?, ?)",
                      {DBValue(static_cast<long long>(groupId)), client}, nullptr, &error);
        // OR IGNORE skips a row that would break a uniqueness rule, so an insert that adds nothing
        // is not an error.
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return m_error.remember(rc, error);
    }
    if (int rc = own.commitIfOwnTran())
        return m_error.remember(rc, "Failed to commit the client groups");
    return NXDB_OK;
}
