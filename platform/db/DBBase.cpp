// The common base of transactions and tables: their error state and the texts
// of error codes.
#include "platform/db/DBBase.h"

#include "platform/db/DBResult.h"

char* DBBase::getErrorStr(int code)
{
    m_errorText = DBResultText(code);
    if (code == m_lastCode && code != NXDB_OK && !m_lastDetail.empty())
        m_errorText += ": " + m_lastDetail;
    return m_errorText.data();
}

int DBBase::setError(int code, std::string detail)
{
    m_lastCode = code;
    m_lastDetail = std::move(detail);
    return code;
}
