// Text conversions of plain values, the checks of client and host names, and
// the splitting of release, build and operating-system texts.
#include "foundation/NXInstallUtils.h"

#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "foundation/NXInstallHostNames.h"
#include "include/NXInstallManagerApi.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/base/NxUtf8.h"
#include "platform/config/NXPlatformFacts.h"

extern "C" {
// Mode that makeDirectory hands to mkdir: all rights for the owner, read and search for the
// others, less what the process umask removes. It is a variable, so a changed value applies to
// directories made afterwards.
NX_EXPORT int permFlag = 0755;
}

namespace {

// The Arabic letter mark, the left-to-right and right-to-left marks, the embeddings and overrides,
// and the isolates. They can make a name display in another order than it is stored.
bool isBidiControl(char32_t code)
{
    return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

// Zero-width space, non-joiner and joiner, word joiner and byte order mark. UtilCheckName asks for
// these only when a new host name is checked.
bool isZeroWidth(char32_t code)
{
    return (code >= 0x200B && code <= 0x200D) || code == 0x2060 || code == 0xFEFF;
}

// Tab, line feed and the next-line control U+0085 are absent because UtilCheckName has refused
// them as control characters before it asks here.
bool isWhiteSpace(char32_t code)
{
    return code == 0x20 || code == 0xA0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x202F ||
           code == 0x205F || code == 0x3000;
}

} // namespace

// Decodes the name once and sorts faults into two ranks. Bad encoding and control characters
// return at once; look-alike faults, sought only in new names, wait for the end. A new name with a
// leading space and a later control character is therefore reported as ControlCharacter, not
// OuterSpace.
NXNameFault UtilCheckName(std::string_view name, bool required, NXNameUse use)
{
    if (name.empty())
        return required ? NXNameFault::Empty : NXNameFault::None;
    const bool newName = use != NXNameUse::Given;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t size = name.size();
    NXNameFault lookalike = NXNameFault::None; // the first fault of a new name only
    // Zero also means that no character has been read yet. That is unambiguous, because a real
    // zero character is refused as a control character.
    char32_t last = 0;
    for (std::size_t at = 0; at < size;) {
        char32_t code = 0;
        // Returns the number of bytes used, which moves the loop on; 0 marks a broken sequence and
        // must end the loop, or it would never advance.
        const std::size_t length = NxUtf8Decode(bytes + at, bytes + size, code);
        if (length == 0)
            return NXNameFault::NotUtf8;
        if (code < 0x20 || (code >= 0x7f && code <= 0x9f))
            return NXNameFault::ControlCharacter;
        at += length;
        // Faults of the encoding come first, wherever they are; the first
        // look-alike fault is kept until the whole name has been read.
        if (newName && lookalike == NXNameFault::None) {
            if (isBidiControl(code))
                lookalike = NXNameFault::BidiControl;
            else if (use == NXNameUse::NewHostName && isZeroWidth(code))
                lookalike = NXNameFault::ZeroWidth;
            else if (last == 0 && isWhiteSpace(code))
                lookalike = NXNameFault::OuterSpace;
        }
        last = code;
    }
    // `last` now holds the final character, so this finds trailing white space. An earlier
    // look-alike fault takes precedence.
    if (newName && lookalike == NXNameFault::None && isWhiteSpace(last))
        lookalike = NXNameFault::OuterSpace;
    return lookalike;
}

const char* UtilNameFaultText(NXNameFault fault)
{
    // There is no default label, so compilers can warn when a new enumerator lacks a text; a value
    // outside the enumeration falls through to the last return.
    switch (fault) {
    case NXNameFault::None:
        return "valid";
    case NXNameFault::Empty:
        return "empty";
    case NXNameFault::ControlCharacter:
        return "holds a control character";
    case NXNameFault::NotUtf8:
        return "not valid UTF-8";
    case NXNameFault::BidiControl:
        return "holds a bidirectional control";
    case NXNameFault::OuterSpace:
        return "begins or ends with white space";
    case NXNameFault::ZeroWidth:
        return "holds a zero-width character";
    }
    return "not valid";
}

bool UtilIsHubnodeName(const std::string& name, bool hostName, std::string& hubnodeClientName,
                       std::string& hubnodeHostName, DBtran* tran)
{
    NXClient hubnode(NX_HUBNODE_CLIENT_ID);
    std::string recordedName, recordedHost;
    // If the lookup fails, both recorded texts stay empty and the configured ones take their place
    // below.
    if (hubnode.lookup(tran) == 0) {
        hubnode.getName(recordedName, tran);
        hubnode.getNetworkHostname(recordedHost, tran);
    }
    const std::string configuredName = NXPI_PlatformBase::getHubnodeHostClientName();
    const std::string configuredHost = NXPI_PlatformBase::getHubnodeHostHostName();
    // Each output falls back on its own, so a recorded client name can be paired with a configured
    // host name. Both are filled before the name is tested and are usable even when the answer is
    // false.
    hubnodeClientName = !recordedName.empty() ? recordedName : configuredName;
    hubnodeHostName = !recordedHost.empty() ? recordedHost : configuredHost;
    if (name.empty())
        return false;
    // A host name with a trailing dot names the same host.
    const auto compared = [hostName](const std::string& text) {
        return hostName ? UtilHostNameWithoutTrailingDot(text) : text;
    };
    const std::string given = compared(name);
    // Compares with the recorded and the configured text, not just the one handed out. With "hub1"
    // recorded and "hub2" configured, the output is "hub1" but either name is recognised. Empty
    // texts are skipped.
    const std::string* own[] = {hostName ? &recordedHost : &recordedName, hostName ? &configuredHost : &configuredName};
    for (const std::string* ownName : own)
        if (!ownName->empty() && strcasecmp(compared(*ownName).c_str(), given.c_str()) == 0)
            return true;
    return false;
}

bool UtilSplitRelAndBuild(const std::string& text, std::string& build, std::string& release)
{
    // Also keeps the `size() - 1` below from wrapping around.
    if (text.empty())
        return false;
    const std::size_t open = text.find('(');
    if (open == std::string::npos) {
        build.clear();
        release = text.substr(0, text.size() - 1);
        return true;
    }
    if (open == text.size() - 1)
        return false;
    // The build runs up to the closing parenthesis, the text's last character.
    build = text.substr(open + 1, text.size() - 1 - (open + 1));
    // In "11.0.0(Build80)" the parenthesis is at 6 and the size is 15, so the build is the 7
    // characters from 7, "Build80". The release starts as "11.0.0" and loses its last part,
    // leaving "11.0".
    release = text.substr(0, open);
    const std::size_t point = release.rfind('.');
    // Both outputs have been written by now, so callers may use them only when the function
    // returns true.
    if (point == std::string::npos)
        return false;
    release.erase(point);
    return true;
}

bool UtilSplitOsInformation(const std::string& text, std::string& first, std::string& second, std::string& third,
                            std::string& fourth)
{
    // Two characters; the sizeof also counts the terminating zero, hence the subtraction.
    static constexpr char kSeparator[] = ":-";
    constexpr std::size_t kSeparatorLength = sizeof kSeparator - 1;
    // Parts before the first, second and third separator, in that order.
    std::string* const outputs[] = {&third, &first, &second};
    std::size_t start = 0;
    for (std::string* output : outputs) {
        // "A:-B:-C:-D" sets third to A, first to B, second to C and fourth to D. With fewer than
        // three separators the function fails, though the outputs before that point have already
        // changed.
        const std::size_t separator = text.find(kSeparator, start);
        if (separator == std::string::npos)
            return false;
        *output = text.substr(start, separator - start);
        start = separator + kSeparatorLength;
    }
    // Takes all that remains, including further separators or nothing at all.
    fourth = text.substr(start);
    return true;
}

bool UtilSplitDirAndFile(const std::string& path, std::string& directory, std::string& file)
{
    // A backslash anywhere wins over every slash: "a\b/c" splits into "a" and "b/c". Slashes count
    // only in a path without backslashes.
    std::size_t separator = path.rfind('\\');
    if (separator == std::string::npos)
        separator = path.rfind('/');
    // A path that ends in its separator names no file and is refused with both outputs unchanged.
    // The npos test also covers the empty path.
    if (separator == std::string::npos || separator == path.size() - 1)
        return false;
    directory = path.substr(0, separator);
    file = path.substr(separator + 1);
    return true;
}

int GetCommaSeperatedList(const std::vector<int>& ids, std::string& result)
{
    result = "(";
    // An empty list returns 0 and leaves just the opening parenthesis in `result`, so the return
    // value must be checked before the text is used.
    if (ids.empty())
        return 0;
    std::string number;
    for (int id : ids) {
        NXInstallManagerConversion::BasicConversion::toString(id, number);
        result += ", ";
        result += number;
    }
    result += ')';
    // For 3 and 7 the text is "(, 3, 7)" before this and "( 3, 7)" after it; the space stays.
    result.erase(1, 1); // the comma that follows the opening parenthesis
    return 1;
}

int GetCommaSeperatedList(const std::vector<std::string>& items, std::string& result)
{
    result = "(";
    if (items.empty())
        return 0;
    // Unlike the list of numbers, this one has no spaces: a and b'c become ('a','b''c').
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            result += ',';
        result += '\'';
        for (char c : items[i]) {
            // A quote inside an item is doubled, as in an SQL literal; left single it would end
            // the item early.
            if (c == '\'')
                result += '\'';
            result += c;
        }
        result += '\'';
    }
    result += ')';
    return 1;
}

namespace {

template <typename T, typename V>
void assignIfUnset(T& target, V&& value)
{
    // Unset means equal to the type's default: an empty text, 0 or false. A value deliberately set
    // to 0 or false is therefore replaced as well.
    if (target == T{})
        target = static_cast<T>(std::forward<V>(value));
}

} // namespace

void SetValueIfNotSet(std::string& target, std::string value)
{
    assignIfUnset(target, std::move(value));
}

void SetValueIfNotSet(int& target, int value)
{
    assignIfUnset(target, value);
}

void SetValueIfNotSet(unsigned long& target, int value)
{
    // Sign-extended: -1 becomes all bits set.
    assignIfUnset(target, static_cast<long>(value));
}

void SetValueIfNotSet(unsigned char& target, unsigned char value)
{
    assignIfUnset(target, value);
}

void SetValueIfNotSet(bool& target, bool value)
{
    assignIfUnset(target, value);
}

namespace {

constexpr std::size_t kMaxDirectoryPath = 1024;

int makeDirectory(const char* path)
{
    // An existing entry counts as success, so it does no harm if another process creates the same
    // directory in between.
    if (mkdir(path, static_cast<mode_t>(permFlag)) == 0 || errno == EEXIST)
        return 0;
    return -1;
}

// Works in place on the caller's private copy: a parent is made by cutting
// the copy at its last '/' and putting the '/' back afterwards.
int createDirectoryIn(char* path)
{
    // Tries the full path first, so one mkdir is enough when the parent exists. For "/a/b/c" with
    // only "/a" present, this fails, "/a/b" is created by the recursive call, and the last mkdir
    // creates "c".
    if (makeDirectory(path) == 0)
        return 0;
    // Only a missing parent can be cured by creating parents; on other errors, such as denied
    // access, errno is left for the caller.
    if (errno != ENOENT)
        return -1;
    // A parent is missing: create it first, then this directory. A trailing
    // '/' is cut first, so its directory is created by the recursive call
    // and the second mkdir meets EEXIST.
    char* slash = std::strrchr(path, '/');
    // No slash is left to cut, so there is no parent to create. Each recursion works on a shorter
    // path, which ends the descent here at the latest.
    if (slash == nullptr)
        return -1;
    *slash = '\0';
    const int parent = createDirectoryIn(path);
    *slash = '/';
    if (parent < 0)
        return -1;
    return makeDirectory(path);
}

} // namespace

int CreateDirectoryRecursive(const char* path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Counts at most one byte more than allowed, so an overlong path is recognised without reading
    // it to its end. A path of exactly 1024 bytes is accepted.
    const std::size_t length = strnlen(path, kMaxDirectoryPath + 1);
    if (length > kMaxDirectoryPath) {
        errno = NX_ERRNO_PATH_TOO_LONG;
        return -1;
    }
    std::unique_ptr<char[]> copy(new (std::nothrow) char[kMaxDirectoryPath + 1]());
    if (!copy) {
        errno = NX_ERRNO_PATH_TOO_LONG;
        return -1;
    }
    // The terminating zero is not copied; it comes from the zeroed array, which has one byte more
    // than the longest path.
    std::memcpy(copy.get(), path, length);
    const int result = createDirectoryIn(copy.get());
    // Releasing the copy may change errno, so the value left by mkdir is kept across it for the
    // caller.
    const int error = errno;
    copy.reset();
    errno = error;
    return result;
}

void MaskInformation(std::string& text, std::string marker, unsigned long count)
{
    // An empty marker is found even at the very end of the text, so the loop below would never
    // finish.
    if (marker.empty())
        return;
    std::size_t found = text.find(marker);
    if (found == std::string::npos)
        return;
    // The masked text is built anew in one pass: runs of the text as they
    // stand, a mask for each value. The search always moves forward, past
    // the value just masked, so every occurrence is masked once.
    std::string masked;
    masked.reserve(text.size());
    std::size_t kept = 0;
    while (found != std::string::npos) {
        const std::size_t valueStart = found + marker.size();
        // A value ends at a quote followed by a space, or at the end of the text; a quote alone
        // does not end it. With marker pwd=" and a count of 5, pwd="abc" x becomes pwd="*****" x.
        std::size_t valueEnd = text.find("\" ", valueStart);
        if (valueEnd == std::string::npos)
            valueEnd = text.size();
        masked.append(text, kept, valueStart - kept);
        // The number of asterisks comes from the caller, so the mask does not show the value's
        // length.
        masked.append(count, '*');
        kept = valueEnd;
        found = text.find(marker, valueEnd);
    }
    // Adds what follows the last value. If that value ran to the end, `kept` equals the size,
    // which append accepts and adds nothing.
    masked.append(text, kept, std::string::npos);
    text.swap(masked);
}

long mdTime(long* t)
{
    const long now = static_cast<long>(std::time(nullptr));
    if (t != nullptr)
        *t = now;
    return now;
}

int getAtTimeForScheds(unsigned long timeStamp, int& seconds)
{
    // Set first, so a time stamp that cannot be converted yields 0; the return value is 0 in that
    // case too.
    seconds = 0;
    const std::time_t stamp = static_cast<std::time_t>(timeStamp);
    std::tm local{};
    // Seconds since local midnight, cut to the full minute: 14:30:45 gives 14 * 3600 + 30 * 60 =
    // 52200.
    if (localtime_r(&stamp, &local) != nullptr)
        seconds = local.tm_hour * 3600 + local.tm_min * 60;
    return 0;
}

unsigned long GetCurrentThreadID()
{
    // The pthread handle as a number, not the kernel's thread id. It is unique only among the live
    // threads of this process and may be reused after a thread ends.
    return static_cast<unsigned long>(pthread_self());
}

int GetLastError()
{
    // Valid only straight after the failed call, as later library calls may overwrite errno. Each
    // thread has its own.
    return errno;
}

int _stricmp(const char* left, const char* right)
{
    // The sign of the result gives the order, 0 means equal. Neither pointer may be null.
    return strcasecmp(left, right);
}

bool FXString::MatchesNoCase(const std::string& left, const std::string& right)
{
    // Compares as C strings, so text after an embedded zero byte is ignored.
    return _stricmp(left.c_str(), right.c_str()) == 0;
}

std::string FXString::ToString(const std::string& text)
{
    return text;
}

bool IsFocusExist(const char* /*instance*/)
{
    return true;
}

bool IsCorvinaLessInstall(const char* /*instance*/)
{
    // The installation always has the product's base software.
    return false;
}

bool isDebugLogLevelSet(int /*level*/)
{
    return false;
}

bool IsPelorusVersionSupported(int& version)
{
    // Both bounds are included: 14, 15 and 16 are accepted. The reference is only read, but
    // callers must pass a variable.
    return version >= 14 && version <= 16;
}
