// A caller's transaction, or one of its own when the caller gave none, opened
// and committed only when it is its own.
#include "platform/db/TranWrapper.h"

#include "platform/db/DBtran.h"

TranWrapper::TranWrapper(DBtran* tran, std::string name) : m_tran(tran), m_name(std::move(name)) {}

TranWrapper::~TranWrapper()
{
    if (m_own && m_own->isOpen())
        m_own->rollbackTran();
}

int TranWrapper::ensureTran()
{
    if (m_tran)
        return 0;
    auto own = std::make_unique<DBtran>(false);
    if (int rc = own->startTran())
        return rc;
    m_own = std::move(own);
    m_tran = m_own.get();
    return 0;
}

int TranWrapper::commitIfOwnTran()
{
    if (!m_own || !m_own->isOpen())
        return 0;
    return m_own->commitTran();
}
