// The texts of the application model's result codes.
#include "platform/appmodel/NXAppModelResult.h"

#include "platform/db/DBResult.h"

const char* NXAppModelError::text(int code)
{
    if (code == m_code && code != 0 && !m_text.empty())
        return m_text.c_str();
    m_buffer = code == NX_APPMODEL_NOT_SET ? std::string("The property or parameter is not set") : DBResultText(code);
    return m_buffer.c_str();
}
