// The install manager's logger, with the bounded formatter and process-id
// helpers it writes with, and the masking of secrets in what it writes.
#include "foundation/NXInstallLog.h"

#include "foundation/NXInstallUtils.h"
#include "platform/base/NxUtf8.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/log/EvEvent.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/CNMessageCodecAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kMaxBufferSize = 0x7FFFFFFF;

// Size check of a destination buffer.
int StringValidateDestA(std::size_t size)
{
    return (size == 0 || size > kMaxBufferSize) ? STRSAFE_E_INVALID_PARAMETER : 0;
}

// Formats into a buffer already known to be valid. The buffer is always left
// terminated, also when the text is cut or cannot be encoded.
int StringVPrintfWorkerA(char* buffer, std::size_t size, const char* format, va_list args)
{
    const int written = std::vsnprintf(buffer, size, format, args);
    if (written < 0) {
        buffer[size - 1] = '\0';
        return STRSAFE_E_ENCODING;
    }
    if (static_cast<std::size_t>(written) >= size)
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    return 0;
}

} // namespace

int StringCbPrintfA(char* buffer, std::size_t size, const char* format, ...)
{
    const int status = StringValidateDestA(size);
    if (status != 0)
        return status;
    va_list args;
    va_start(args, format);
    const int result = StringVPrintfWorkerA(buffer, size, format, args);
    va_end(args);
    return result;
}

int GETCURRENTPROCESSID()
{
    return static_cast<int>(getppid());
}

int GETCURRENTTHREADID()
{
    return static_cast<int>(getpid());
}

namespace {

constexpr const char* kDefaultLogName = "NxInstallMgr";
constexpr const char* kDefaultFallbackDirectory = "/tmp";

// A fallback line is formatted into a fixed buffer; at most
// kFallbackLimit - 1 characters of the message are kept.
constexpr std::size_t kFallbackLineSize = 20480;
constexpr std::size_t kFallbackLimit = 20280;
constexpr std::size_t kMarkerSize = 1024;
constexpr unsigned long kMaskLength = 8;

std::mutex g_settingsLock;

// Kept for the life of the process: a logger in static storage may still
// write while the process exits.
std::string& fallbackDirectory()
{
    static auto* directory = new std::string(kDefaultFallbackDirectory);
    return *directory;
}

// Serialises the writers of the fallback file within the process; each
// record is one append, so writers of other processes do not split it either.
std::mutex g_fallbackLock;

// The attributes masked in every XML dump besides the secret fields of the
// message schema.
constexpr const char* kMaskedAttributes[] = {"password", "clientPassword", "pAccess", "pExecAccess"};

// Attribute names masked in a text dump: the fixed ones and every secret
// field of the schema.
const std::vector<std::string>& textMarkers()
{
    static const std::vector<std::string> markers = [] {
        // Every message namespace registered, so that the secret fields of
        // all of them are known.
        CNMessageBase::Initialize();
        std::set<std::string> names(std::begin(kMaskedAttributes), std::end(kMaskedAttributes));
        for (std::string& name : CNMessageRegistry::secretNames())
            names.insert(std::move(name));
        return std::vector<std::string>(names.begin(), names.end());
    }();
    return markers;
}

// Masks the values of the attributes `names` in text that does not parse:
// first as name="value" in the way of MaskInformation (the value runs to the
// next quote that a blank follows, or to the end of the text), then every
// secret name in any other form (see CNMaskMarkersInText).
void maskAttributes(std::string& text, const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        MaskInformation(text, name + "=\"", kMaskLength);
    CNMaskMarkersInText(text);
}

const char* xmlPrefix(int kind)
{
    switch (kind) {
    case NX_XML_REQUEST:
        return "XML Request :";
    case NX_XML_RESPONSE:
        return "XML Response :";
    case NX_XML_SP_INPUT:
        return "Stored Procedure Input :";
    case NX_XML_SP_OUTPUT:
        return "Stored Procedure Output :";
    default:
        return "";
    }
}

// Texts of the client markers by KEL operation type: status, then client.
struct ClientMarkerText {
    int operationType;
    const char* text;
};

constexpr ClientMarkerText kClientMarkers[] = {
    {0, "Install client/packages [%s] for client [%s]"},
    {11, "Install client/packages [%s] for client [%s]"},
    {14, "Install client/packages [%s] for client [%s]"},
    {1, "Checks install requirements [%s] for client [%s]"},
    {2, "get configuration of installed client / packages [%s] for client [%s]"},
    {3, "get default XML for user [%s] for client [%s]"},
    {5, "check uninstall requirements [%s] for client [%s]"},
    {6, "Agent Uninstall [%s] for client [%s]"},
    {8, "Agent Uninstall [%s] for client [%s]"},
    {7, "Client Uninstall [%s] for client [%s]"},
    {10, "Client Uninstall [%s] for client [%s]"},
    {9, "MA Uninstall [%s] for client [%s]"},
    {15, "get client list for silent install [%s] for client [%s]"},
    {16, "synchronize package information [%s] for client [%s]"},
    {19, "Deactivate Client [%s] for client [%s]"},
    {20, "Bulk Client Install [%s] for client [%s]"},
    {21, "synchronize OS Info With Client [%s] for client [%s]"},
    {31, "Send Job status [%s] for client [%s]"},
    {33, "Update SP version [%s] for client [%s]"},
    {36, "Send async install response [%s] for client [%s]"},
    {38, "Update third party patch level [%s] for client [%s]"},
};

const char* clientMarkerText(int operationType)
{
    for (const ClientMarkerText& marker : kClientMarkers)
        if (marker.operationType == operationType)
            return marker.text;
    return nullptr;
}

// Writes the whole of `parts` with one append (a short write, as on a full
// disk, is continued).
bool writeAll(int fd, iovec* parts, int count)
{
    while (count > 0) {
        ssize_t written = ::writev(fd, parts, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        auto left = static_cast<std::size_t>(written);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

// A line for the fallback file. Out of line: its buffer would otherwise
// enlarge the stack frame of every line of the platform log.
__attribute__((noinline, format(printf, 2, 0))) void logFallbackV(NXKelLog& log, const char* format, va_list args)
{
    char line[kFallbackLineSize] = {};
    std::vsnprintf(line, kFallbackLimit, format, args);
    std::size_t length = std::strlen(line);
    line[length] = '\n';
    log.LogMessagePreInstall(line);
}

} // namespace

NXKelLog::NXKelLog(std::string logName) : m_logName(std::move(logName)) {}

NXKelLog::NXKelLog(EvEvent* event, std::string logName) : m_logName(std::move(logName)), m_event(event) {}

NXKelLog::~NXKelLog()
{
    if (isInitialized())
        m_platformLog.CloseLogFile(true);
    m_event = nullptr;
}

void NXKelLog::SetFallbackDirectory(std::string directory)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    fallbackDirectory() = directory.empty() ? kDefaultFallbackDirectory : std::move(directory);
}

std::string NXKelLog::GetFallbackDirectory()
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    return fallbackDirectory();
}

void NXKelLog::InitializeLogger()
{
    if (isInitialized())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (isInitialized())
        return;
    const std::string focus = NXPI_Focus::getFocus();
    if (!focus.empty() && IsFocusExist(focus.c_str()) && !IsCorvinaLessInstall(focus.c_str())) {
        if (m_logName.empty())
            m_logName = kDefaultLogName;
        const int logId = EvDebug::getLogId(m_logName);
        if (m_platformLog.initialize(&m_platformLogFile, logId, 0, false, "")) {
            m_initialized.store(true, std::memory_order_release);
            return;
        }
    }
    // Not set up: lines go to the fallback file of the directory set now. A
    // logger that is set up never writes there itself (the directory is
    // taken when a caller asks for a fallback record).
    m_logDirectory = GetFallbackDirectory();
    m_logName = m_logDirectory + "/" + NX_FALLBACK_LOG_FILE;
}

void NXKelLog::SetLogFileName(std::string logName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logName = std::move(logName);
}

void NXKelLog::SetLoggingDisabled(bool disabled)
{
    m_loggingDisabled = disabled;
}

void NXKelLog::SetJobID(std::int64_t jobId)
{
    m_jobId = jobId;
}

void NXKelLog::LogMessageV(const char* /*function*/, int level, const char* format, ...)
{
    if (format == nullptr)
        return;
    if (m_loggingDisabled && level != NX_LOG_ERROR && m_platformLog.getDebugLevel() <= 3)
        return;
    InitializeLogger();
    va_list args;
    va_start(args, format);
    if (isInitialized())
        m_platformLog.handleMsgEventDebug_NEW(level, "", -1, m_jobId, "", format, args);
    else
        logFallbackV(*this, format, args);
    va_end(args);
}

void NXKelLog::LogMessage(const char* function, int level, const char* text)
{
    LogMessageV(function, level, "%s", text ? text : "");
}

std::string NXKelLog::fallbackPath()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return (m_logDirectory.empty() ? GetFallbackDirectory() : m_logDirectory) + "/" + NX_FALLBACK_LOG_FILE;
}

int NXKelLog::LogMessagePreInstall(const char* text)
{
    char stamp[kMarkerSize] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    char head[kMarkerSize + 64];
    const int headLength =
        std::snprintf(head, sizeof head, "%d  %d  %s ", GETCURRENTPROCESSID(), GETCURRENTTHREADID(), stamp);
    // One record is one line: a line end at the end is kept (or added), every
    // other control character is escaped.
    std::string_view body = text ? text : "";
    if (!body.empty() && body.back() == '\n')
        body.remove_suffix(1);
    std::string record = EvDebug::EscapeControl(body);
    record += '\n';
    iovec parts[2] = {{head, static_cast<std::size_t>(headLength)}, {record.data(), record.size()}};

    const std::string path = fallbackPath();
    std::lock_guard<std::mutex> lock(g_fallbackLock);
    // No link is followed and a FIFO does not block; only a regular file of
    // our own is written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return 0;
    }
    writeAll(fd, parts, 2);
    return ::close(fd);
}

bool NXKelLog::writesLevel(int level) const
{
    return !isInitialized() || level < 0 || level <= m_platformLog.getDebugLevel();
}

int NXKelLog::writeXml(const std::string& xml, int level, int kind, bool cut)
{
    m_platformLog.setJobId(m_jobId);
    std::string text = xmlPrefix(kind) + xml;
    if (cut)
        text += " [text left out]";
    if (isInitialized())
        m_platformLog.DebugLvl("", level, "%s", text.c_str());
    else
        LogMessagePreInstall(text.c_str());
    return 0;
}

int NXKelLog::LogXMLString(const char* function, const std::string& xml, int level, int kind)
{
    return logXmlText(function, xml, level, kind);
}

int NXKelLog::logXmlText(const char* /*function*/, std::string_view xml, int level, int kind)
{
    InitializeLogger();
    // A dump that is not written is not masked.
    if (!writesLevel(level))
        return 0;
    // Masked on the parsed text, by the names of attributes and elements,
    // and what a value or a text carries inside as markup (escaped at any
    // depth, in CDATA) as well; text that does not parse is masked by
    // scanning for the markers. Only the start that the line shows is read
    // and masked, then cut to the bound between two characters.
    const std::size_t limit = CNLogXmlLimit();
    std::string masked;
    const CNLogMasking masking = CNMaskXmlTextForLog(xml, limit, masked);
    if (!masking.parsed) {
        masked.assign(xml.substr(0, masking.read));
        maskAttributes(masked, textMarkers());
    }
    const std::size_t keep = NxUtf8CutLength(masked.data(), masked.size(), limit);
    const bool cut = masking.cut || keep < masked.size();
    masked.resize(keep);
    return writeXml(masked, level, kind, cut);
}

int NXKelLog::LogXML(const char* function, const CNMessageBase* message, int level, int kind)
{
    CNMessageBase::Initialize();
    InitializeLogger();
    if (level == NX_LOG_DEBUG_FINE && !isDebugLogLevelSet(NX_LOG_DEBUG_FINE))
        return 0;
    if (message == nullptr) {
        LogMessage(function, NX_LOG_ERROR, "Invalid input XML");
        return -1;
    }
    // A dump that is not written is not masked.
    if (!writesLevel(level))
        return 0;
    // The masked encoding masks every secret on the way out, what values
    // carry inside included: it is written as it is. It masks and writes
    // only as far as the bound of a log line.
    bool cut = false;
    CNEncodeOptions options;
    options.maskSecrets = true;
    options.limit = CNLogXmlLimit();
    options.leftOut = &cut;
    std::string xml;
    if (const int result = message->serialize(xml, options, nullptr)) {
        LogMessageV(function, NX_LOG_ERROR, "Failed to serialize XML, check XML format error %d\n", result);
        return -1;
    }
    return writeXml(xml, level, kind, cut);
}

int NXKelLog::LogXML(const char* function, const char* xml, int level, int kind)
{
    if (xml == nullptr) {
        LogMessage(function, NX_LOG_ERROR, "Invalid input XML");
        return -1;
    }
    return logXmlText(function, xml, level, kind);
}

void NXKelLog::AddClientMarker(const std::string& clientName, const std::string& status, int operationType)
{
    char line[kMarkerSize] = {};
    if (const char* text = clientMarkerText(operationType))
        StringCbPrintfA(line, sizeof line, text, status.c_str(), clientName.c_str());
    else
        StringCbPrintfA(line, sizeof line, "Invalid operation type [%d]", operationType);
    LogMessage("", NX_LOG_INFO, line);
}

void NXKelLog::AddPlatformMarker(const std::string& operation, const std::string& status)
{
    char line[kMarkerSize] = {};
    StringCbPrintfA(line, sizeof line, "Operation [%s] is [%s]", operation.c_str(), status.c_str());
    LogMessage("", NX_LOG_INFO, line);
}

void NXKelLog::AddPhaseMarker(const std::string& phase, const std::string& status)
{
    char line[kMarkerSize] = {};
    StringCbPrintfA(line, sizeof line, "Phase [%s]is [%s]", phase.c_str(), status.c_str());
    LogMessage("", NX_LOG_INFO, line);
}

void NXKelLog::SendEventToConsole(unsigned long long& localeId, long long& messageId, int severity, const char* format,
                                  ...)
{
    InitializeLogger();
    EvEvent event;
    event.setLocaleId(localeId);

    va_list args;
    va_start(args, format);
    // Every %d and %s of the format takes its argument, in order; the text
    // around them is not sent.
    std::string_view rest = format ? format : "";
    bool reading = true;
    for (std::size_t at = rest.find('%'); reading && at != std::string_view::npos; at = rest.find('%', at)) {
        const char letter = at + 1 < rest.size() ? rest[at + 1] : '\0';
        if (letter == '%') {
            at += 2;
        } else if (letter == 'd') {
            const std::int64_t value = littleEndianLongLong(va_arg(args, int));
            event.AddArgument(&value, EV_ARG_INT64);
            at += 2;
        } else if (letter == 's') {
            const char* text = va_arg(args, const char*);
            event.AddArgument(text ? text : "(null)", EV_ARG_STRING);
            at += 2;
        } else {
            std::size_t end = at + 1;
            while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end])))
                ++end;
            const std::string token(rest.substr(at, end - at));
            LogMessageV("SendEventToConsole", NX_LOG_ERROR,
                        "Conversion [%s] of event format [%s] is not supported; no further argument is read",
                        token.c_str(), format);
            reading = false;
        }
    }
    va_end(args);

    int result = 0;
    if (severity == EvEvent::SEVERITY_INFO)
        result = event.InfoEvent(static_cast<int>(messageId), -1, 0);
    else if (severity == EvEvent::SEVERITY_CRITICAL)
        result = event.CriticalEvent(static_cast<int>(messageId), -1, 0);
    if (result != 0)
        LogMessageV("SendEventToConsole", NX_LOG_ERROR, "Failed to raise console event 0x%llx, error %d",
                    static_cast<unsigned long long>(messageId), result);
}
