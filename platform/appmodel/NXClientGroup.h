#pragma once
// A client group of the domain (table APP_ClientGroup), made per use by id.
// Every call takes the caller's transaction last and never ends it. Results:
// 0 success, 100 no such group, anything else an error code whose text
// getErrorString gives.
#include <string>

#include "platform/appmodel/NXAppModelResult.h"

class DBtran;

class NXClientGroup {
public:
    explicit NXClientGroup(unsigned long groupId) : m_groupId(groupId) {}

    int getName(std::string& name, DBtran* tran);

    const char* getErrorString(int code) { return m_error.text(code); }

private:
    unsigned long m_groupId;
    NXAppModelError m_error;
};
