#include "platform/imdb/SPVersion.h"

#include <cctype>
#include <climits>

void _SPVersion::SetSPName(const std::string& name)
{
    m_sSPName = name;
    long long number = 0;
    std::size_t i = 0;
    while (i < name.size() && !std::isdigit(static_cast<unsigned char>(name[i])))
        ++i;
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && number <= INT_MAX; ++i)
        number = number * 10 + (name[i] - '0');
    m_nSPNumber = number > INT_MAX ? INT_MAX : static_cast<int>(number);
}
