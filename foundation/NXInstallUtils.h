#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/NXInstallLog.h"

namespace NXInstallManagerConversion {

// printf/scanf formats of one value type; a null entry means the conversion
// does not exist for that type. The bool and character types carry no parse
// format: they are read from the text's first character.
struct ConversionFormats {
    const char* parse;
    const char* parseHex;
    const char* format;
    const char* formatHex;
};

template <typename T>
constexpr ConversionFormats conversionFormatsOf()
{
    if constexpr (std::is_same_v<T, bool>)
        return {nullptr, nullptr, "%d", nullptr};
    else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, unsigned char>)
        return {nullptr, nullptr, "%c", nullptr};
    else if constexpr (std::is_same_v<T, short>)
        return {"%hd", nullptr, "%hd", nullptr};
    else if constexpr (std::is_same_v<T, unsigned short>)
        return {"%hu", "%hx", "%hu", "0x%hx"};
    else if constexpr (std::is_same_v<T, int>)
        return {"%d", nullptr, "%d", nullptr};
    else if constexpr (std::is_same_v<T, unsigned int>)
        return {"%u", "%x", "%u", "0x%x"};
    else if constexpr (std::is_same_v<T, long>)
        return {"%ld", nullptr, "%ld", nullptr};
    else if constexpr (std::is_same_v<T, unsigned long>)
        return {"%lu", "%lx", "%lu", "0x%lx"};
    else if constexpr (std::is_same_v<T, long long>)
        return {"%lld", "%llx", "%lld", "0x%llx"};
    else if constexpr (std::is_same_v<T, unsigned long long>)
        return {"%llu", "%llx", "%llu", "0x%llx"};
    else if constexpr (std::is_same_v<T, float>)
        return {"%f", nullptr, "%f", nullptr};
    else if constexpr (std::is_same_v<T, double>)
        return {"%lf", nullptr, "%f", nullptr};
    else
        return {nullptr, nullptr, nullptr, nullptr};
}

template <typename T>
concept Convertible = conversionFormatsOf<T>()
.format != nullptr;
template <typename T>
concept HexConvertible = conversionFormatsOf<T>()
.formatHex != nullptr;

// Text conversions of the plain value types. A text that does not parse
// leaves the target unchanged; formatted text is at most 23 characters.
class BasicConversion {
public:
    template <Convertible T>
    static void fromString(T& target, const std::string& text);
    template <HexConvertible T>
    static void fromHexString(T& target, const std::string& text);
    template <Convertible T>
    static void toString(T value, std::string& text);
    template <HexConvertible T>
    static void toHexString(T value, std::string& text);

private:
    // Holds 23 characters and the terminator; longer text is cut.
    static constexpr std::size_t kTextBufferSize = 24;

    template <typename V>
    static void format(const char* fmt, V value, std::string& text)
    {
        char buffer[kTextBufferSize] = {};
        StringCbPrintfA(buffer, sizeof buffer, fmt, value);
        text = buffer;
    }
};

template <Convertible T>
void BasicConversion::fromString(T& target, const std::string& text)
{
    constexpr ConversionFormats formats = conversionFormatsOf<T>();
    if constexpr (std::is_same_v<T, bool>)
        target = !text.empty() && text[0] != '0';
    else if constexpr (formats.parse == nullptr)
        target = static_cast<T>(text.c_str()[0]);
    else
        std::sscanf(text.c_str(), formats.parse, &target);
}

template <HexConvertible T>
void BasicConversion::fromHexString(T& target, const std::string& text)
{
    // Hex conversions read and write the unsigned type of the same width.
    std::sscanf(text.c_str(), conversionFormatsOf<T>().parseHex, reinterpret_cast<std::make_unsigned_t<T>*>(&target));
}

template <Convertible T>
void BasicConversion::toString(T value, std::string& text)
{
    // Default argument promotions widen bool, the character types, short
    // and float, as their formats expect.
    format(conversionFormatsOf<T>().format, value, text);
}

template <HexConvertible T>
void BasicConversion::toHexString(T value, std::string& text)
{
    format(conversionFormatsOf<T>().formatHex, static_cast<std::make_unsigned_t<T>>(value), text);
}

} // namespace NXInstallManagerConversion

// Splits a release text such as "11.0.0(BUILD80)" into the build ("BUILD80")
// and the release without its last point-separated part ("11.0").
bool UtilSplitRelAndBuild(const std::string& text, std::string& build, std::string& release);

// Splits an operating-system description "p0:-p1:-p2:-p3": first = p1,
// second = p2, third = p0, fourth = everything after the third separator.
// False when fewer than three separators are found; the outputs reached
// before that are already written.
bool UtilSplitOsInformation(const std::string& text, std::string& first, std::string& second, std::string& third,
                            std::string& fourth);

// Splits a path at its last backslash (or, when it has none, its last '/').
bool UtilSplitDirAndFile(const std::string& path, std::string& directory, std::string& file);

// List texts for display and logging: ids give "( 1, 2, 3)", texts give
// "('a','b')" with every single quote of an item doubled. 1 when the list has
// items, 0 (and the text "(") when it is empty.
// Never put the result into SQL: the database layer binds list values
// itself (pass the vector as a list conversion).
int GetCommaSeperatedList(const std::vector<int>& ids, std::string& result);
int GetCommaSeperatedList(const std::vector<std::string>& items, std::string& result);

// Assign the value only when the target still holds its unset value
// (empty, 0 or false).
void SetValueIfNotSet(std::string& target, std::string value);
void SetValueIfNotSet(int& target, int value);
void SetValueIfNotSet(unsigned long& target, int value);
void SetValueIfNotSet(unsigned char& target, unsigned char value);
void SetValueIfNotSet(bool& target, bool value);

// Creates a directory and its missing parents with mode permFlag. 0 on
// success (also when it exists already), else -1 with errno set; errno is
// -777 for a path longer than 1,024 characters.
int CreateDirectoryRecursive(const char* path);
inline constexpr int NX_ERRNO_PATH_TOO_LONG = -777;

// Replaces the value after every occurrence of marker in text by count '*'.
// The value ends before the next '"' followed by a blank, or at the end of
// the text. An empty marker masks nothing. The masked text is built anew in
// one pass, so the cost grows with the text's length, not with the number of
// values masked.
void MaskInformation(std::string& text, std::string marker, unsigned long count);

// Current calendar time in seconds, also stored through t when it is given.
long mdTime(long* t);
// Seconds since local midnight of the time stamp, to the minute; returns 0.
int getAtTimeForScheds(unsigned long timeStamp, int& seconds);

unsigned long GetCurrentThreadID();
int GetLastError();

// ---- Names given for a client
// Why a client name, host name or display name is refused. Names are
// stored, compared, written to logs and shown to people, so none may hold a
// control character (bytes 0x00-0x1F and 0x7F, or U+0080-U+009F once
// decoded), and each must be well-formed UTF-8: no overlong form, no
// surrogate, nothing beyond U+10FFFF, no sequence cut short.
//
// A name given to a new client, or a client's new name, is held to more: no
// bidirectional control (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) and no white space at its start or end, since either makes
// it look like another name; a new host name has no zero-width character
// either (U+200B-U+200D, U+2060, U+FEFF), which a client name may need for
// the joiners of some scripts. Names already recorded are looked up as they
// are.
enum class NXNameFault { None, Empty, ControlCharacter, NotUtf8, BidiControl, OuterSpace, ZeroWidth };
enum class NXNameUse {
    Given,         // a name that may be a recorded one
    NewClientName, // the client name of a new client, or a client's new one
    NewHostName,   // the host name of a new client, or a client's new one
};
// The first fault of the name; an empty name is a fault only when
// `required`.
NXNameFault UtilCheckName(std::string_view name, bool required, NXNameUse use = NXNameUse::Given);
// The fault in a few words, for a log line.
const char* UtilNameFaultText(NXNameFault fault);

class DBtran;
// Whether `name` is one of this Hubnode's own client names (`hostName`
// false) or host names (true), letter case (and a host name's trailing dots)
// aside: the names of its client record and the configured ones. A new
// client may not take them.
// `hubnodeClientName` and `hubnodeHostName` get the Hubnode's names, for
// the refusal.
bool UtilIsHubnodeName(const std::string& name, bool hostName, std::string& hubnodeClientName,
                       std::string& hubnodeHostName, DBtran* tran);

// Case-insensitive comparison of two texts, as strcasecmp.
int _stricmp(const char* left, const char* right);

class FXString {
public:
    static bool MatchesNoCase(const std::string& left, const std::string& right);
    static std::string ToString(const std::string& text);
};

// Fixed switches of this build.
bool IsFocusExist(const char* instance);
bool IsCorvinaLessInstall(const char* instance);
bool isDebugLogLevelSet(int level);
bool IsPelorusVersionSupported(int& version);

// ---- Passwords --------------------------------------------------------------
// Wrappers of the platform's password class (NXPassword). Each call builds
// its own NXPassword, so any thread may call them. No password, plain or
// encrypted, is ever logged here.

namespace NXInstallManager {
class ClientSetup;
}
class DBtran;
class NXClient;

// Plain text to the default encrypted form. 0, or -1 for a null text (the
// result stays as it was), or the password class's error code.
int UtilEncrypt(const char* plainText, std::string& result);

// ---- Client credentials
// Whether two passwords in stored (encrypted) form hold the same password:
// both are decrypted in memory only, compared without stopping at the first
// difference, and wiped. False when either is empty or does not decrypt.
bool NXStoredPasswordsMatch(const std::string& given, const std::string& stored);
// Whether `given`, a password in stored form, is the recorded password of
// `client` (a client's credential): compared as NXStoredPasswordsMatch does,
// the recorded one wiped after. False when the client's record cannot be
// read.
bool NXClientPasswordMatches(NXClient& client, const std::string& given, DBtran* tran);

// Size of the error texts the exported password functions write: the
// longest text and its terminator. Callers pass larger buffers (1,024 bytes).
inline constexpr std::size_t NX_PASSWORD_ERROR_TEXT_SIZE = 76;
// Longest encrypted text NXDecryptPassword takes.
inline constexpr std::size_t NX_MAX_ENCRYPTED_PASSWORD = 2048;
