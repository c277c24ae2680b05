#pragma once
// Client groups of the domain (table APP_ClientGroup) and the membership of
// clients in them (table APP_ClientGroupAssoc). Every call takes the
// caller's transaction last and never ends it. Results: 0 success, 100 no
// such group, anything else an error code whose text getErrorString gives.
#include <list>
#include <string>

#include "platform/appmodel/NXAppModelResult.h"

class DBtran;

// Named operations for the fault-injection hook.
#define NXAM_OP_CLIENT_GROUP_LOOKUP "NXClientGroup::lookup"
#define NXAM_OP_SET_CLIENT_GROUP_LIST "ClientGroupAssoc::setClientGroupList"

class NXClientGroup {
public:
    // By name in the Orbis (matched exactly; the domain keeps the groups of
    // one Orbis, so the id is accepted for the callers).
    NXClientGroup(int orbisId, const std::string& name);
    explicit NXClientGroup(unsigned long groupId);

    // Reads the group (again).
    int lookup(DBtran* tran);
    // The group's id and name; the group is read on first use.
    int getClientGroupId(unsigned long& id, DBtran* tran = nullptr);
    int getName(std::string& name, DBtran* tran = nullptr);

    const char* getErrorString(int code) { return m_error.text(code); }

private:
    int load(DBtran* tran) { return m_loaded ? 0 : lookup(tran); }

    unsigned long m_id = 0;
    std::string m_name;
    bool m_byName = false;
    bool m_loaded = false;
    NXAppModelError m_error;
};

// The client-group memberships of a client.
class ClientGroupAssoc {
public:
    // Makes the client a member of every listed group. A client that existed
    // before (`existingClient`) keeps the memberships it has; for a new
    // client the list is its whole membership, so that rows left behind by
    // an earlier client of the same id do not carry over. All or nothing.
    int setClientGroupList(unsigned long clientId, const std::list<unsigned long>& groupIds, bool existingClient,
                           DBtran* tran);

    const char* getErrorString(int code) { return m_error.text(code); }

private:
    NXAppModelError m_error;
};
