// Service-pack versions as clients report them, their numbers and update
// levels, and how two of them compare.
#include "platform/imdb/SPVersion.h"

#include <cctype>
#include <climits>
#include <string>

#include "platform/message/NXInstallManagerMessages.h"

// Turns service-pack texts into numbers and orders versions by them. SetSPName is where a text
// becomes a service-pack number; both _SPVersion constructors and FullVersion::set_formatted_str
// go through it, while minorOf reads the part after the first dot from the kept text. FullVersion
// copies the two numbers out of an _SPVersion, so later changes to that object do not reach it.
// When text is asked for, a stored text can take precedence over one built from the numbers.
void _SPVersion::SetSPName(const std::string& name)
{
    m_sSPName = name;
    long long number = 0;
    std::size_t i = 0;
    while (i < name.size() && !std::isdigit(static_cast<unsigned char>(name[i])))
        ++i;
    // The limit is tested before each digit, so the value passes INT_MAX by one digit at most and
    // cannot overflow: "99999999999" stops at 9999999999 and is then capped. "SP12.5" stops at the
    // dot and gives 12.
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && number <= INT_MAX; ++i)
        number = number * 10 + (name[i] - '0');
    m_nSPNumber = number > INT_MAX ? INT_MAX : static_cast<int>(number);
}

_SPVersion::_SPVersion(const NXInstallManager::PatchInformation* patch)
{
    if (!patch)
        return;
    SetSPName(patch->getstring(NXInstallManager::PatchInformation::spVersion));
    const long long number = patch->getint64(NXInstallManager::PatchInformation::spNumber);
    // Must come after SetSPName, which would overwrite the report's number. A value outside 1 to
    // INT_MAX leaves the number read from the text.
    if (number > 0 && number <= INT_MAX)
        m_nSPNumber = static_cast<int>(number);
}

_SPVersion::_SPVersion(int number)
{
    SetSPName(std::to_string(number));
}

namespace {

// The number after the first "." of a service-pack text ("32.4" gives 4).
int minorOf(const std::string& name)
{
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos)
        return 0;
    long long number = 0;
    for (std::size_t i = dot + 1;
         i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && number <= INT_MAX; ++i)
        number = number * 10 + (name[i] - '0');
    return number > INT_MAX ? INT_MAX : static_cast<int>(number);
}

} // namespace

int _SPVersion::CompareSPVersion(const _SPVersion& first, const _SPVersion& second)
{
    if (first.m_nSPNumber != second.m_nSPNumber)
        return first.m_nSPNumber < second.m_nSPNumber ? -1 : 1;
    // Minors compare as whole numbers, so "12.10" is above "12.9", and "12" equals "SP12.0".
    const int a = minorOf(first.m_sSPName);
    const int b = minorOf(second.m_sSPName);
    return a < b ? -1 : a > b ? 1 : 0;
}

FullVersion::FullVersion(const _SPVersion& sp) : m_nSP(sp.GetSPNumber()), m_nSPMinor(minorOf(sp.GetSPName())) {}

FullVersion::FullVersion(const _SPVersion& sp, const _UPVersion& update) : FullVersion(sp)
{
    m_update = update;
}

bool FullVersion::set_formatted_str(const std::string& text, int format)
{
    if (format != FV_FORMAT_TEXT)
        return false;
    *this = FullVersion();
    // The reset above has dropped the update and extra level of an earlier version, so they read
    // as 0 from here.
    m_sText = text;
    _SPVersion sp;
    sp.SetSPName(text);
    m_nSP = sp.GetSPNumber();
    m_nSPMinor = minorOf(text);
    return true;
}

// Changes the number alone: a text taken by set_formatted_str stays, and GetStr still returns it
// as the friendly name.
bool FullVersion::Set(int field, int value)
{
    switch (field) {
    case FV_SP_MINOR:
        m_nSPMinor = value;
        return true;
    case FV_UPDATE_MAJOR:
        m_update.m_nMajor = value;
        return true;
    case FV_UPDATE_MINOR:
        m_update.m_nMinor = value;
        return true;
    case FV_SERVICE_PACK:
        m_nSP = value;
        return true;
    case FV_EXTRA_LEVEL:
        m_nExtraLevel = value;
        return true;
    default:
        return false;
    }
}

int FullVersion::Get(int field) const
{
    switch (field) {
    case FV_SP_MINOR:
        return m_nSPMinor;
    case FV_UPDATE_MAJOR:
        return m_update.m_nMajor;
    case FV_UPDATE_MINOR:
        return m_update.m_nMinor;
    case FV_SERVICE_PACK:
        return m_nSP;
    case FV_EXTRA_LEVEL:
        return m_nExtraLevel;
    default:
        return 0;
    }
}

std::string FullVersion::formatted_str(int format) const
{
    if (format == FV_FORMAT_TEXT)
        return m_sText;
    std::string text = "SP" + std::to_string(m_nSP);
    if (m_nSPMinor > 0)
        text += "." + std::to_string(m_nSPMinor);
    return text;
}

std::string FullVersion::GetStr(int field) const
{
    if (field != FV_FRIENDLY_NAME)
        return std::to_string(Get(field));
    if (!m_sText.empty())
        return m_sText;
    if (!m_update.m_sText.empty())
        return m_update.m_sText;
    std::string text = formatted_str(FV_FORMAT_SERVICE_PACK);
    // An update major of 0 means no update and hides the minor too; a minor of 0 is shown, as in
    // "SP32 Update 2.0".
    if (m_update.m_nMajor >= 1)
        text += " Update " + std::to_string(m_update.m_nMajor) + "." + std::to_string(m_update.m_nMinor);
    return text;
}
