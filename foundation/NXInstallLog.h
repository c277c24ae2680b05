#pragma once
// The install manager's logger, and the bounded formatter and process-id
// helpers it writes with.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/log/EvDebug.h"

class CNMessageBase;
class EvEvent;

// Result codes of the bounded formatter.
inline constexpr int STRSAFE_E_INVALID_PARAMETER = static_cast<int>(0x80070057u);
inline constexpr int STRSAFE_E_INSUFFICIENT_BUFFER = static_cast<int>(0x8007007Au);
// Returned when the formatter reports an encoding error.
inline constexpr int STRSAFE_E_ENCODING = 1;

// Bounded formatting into a caller's buffer of `size` bytes.
// - size 0 or above 0x7FFFFFFF: STRSAFE_E_INVALID_PARAMETER, buffer untouched;
// - the whole text fits (at most size - 1 characters): 0;
// - the text is longer: the first size - 1 characters are kept, terminated,
//   and STRSAFE_E_INSUFFICIENT_BUFFER is returned;
// - encoding error: the buffer is terminated at its last byte and
//   STRSAFE_E_ENCODING is returned.
int StringCbPrintfA(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Process ids written into the fallback log records: the parent process id
// and this process's id (the record layout calls the second a "thread" id).
int GETCURRENTPROCESSID();
int GETCURRENTTHREADID();

// Log levels of the library's lines.
enum NXKelLogLevel : int {
    NX_LOG_ERROR = -1, // always written
    NX_LOG_INFO = 0,
    NX_LOG_DEBUG = 2,
    NX_LOG_DEBUG_FINE = 3,
};

// Kinds of XML dump (last argument of the XML calls); any other value is
// written like NX_XML_PLAIN.
enum NXKelXmlKind : int {
    NX_XML_REQUEST = 1,
    NX_XML_RESPONSE = 2,
    NX_XML_PLAIN = 3,
    NX_XML_SP_INPUT = 4,
    NX_XML_SP_OUTPUT = 5,
};

// Name of the file that takes the lines while the platform log cannot be set
// up (no current installation instance, or the platform refused).
inline constexpr const char* NX_FALLBACK_LOG_FILE = "NxInstallMgrPreInstall.log";

// The library's logger. Lines go to the platform's debug log under the log
// name ("NxInstallMgr" unless set); until that log can be set up, every call
// tries again and the lines are appended to the fallback file in the fallback
// directory. One object may be used by several threads at once: a line is
// written whole or not at all and lines never interleave.
//
// The fallback file is opened without following a link and created with mode
// 0600; a file there that is not a regular file owned by the service's user
// is not written to.
class NXKelLog {
public:
    explicit NXKelLog(std::string logName = "");
    // Keeps `event` (not owned) for the caller; no call sends through it.
    NXKelLog(EvEvent* event, std::string logName);
    ~NXKelLog();
    NXKelLog(const NXKelLog&) = delete;
    NXKelLog& operator=(const NXKelLog&) = delete;

    // Directory of the fallback file for the whole process ("/tmp" unless
    // set; the host and tests may point it elsewhere).
    static void SetFallbackDirectory(std::string directory);
    static std::string GetFallbackDirectory();

    // Sets up the platform log unless that was done already.
    void InitializeLogger();
    // Takes effect at the next set-up attempt (none is made once set up).
    void SetLogFileName(std::string logName);
    // Disabled: only errors (level -1) are written, unless the platform's
    // debug level is above 3.
    void SetLoggingDisabled(bool disabled);
    bool IsLoggingDisabled() const { return m_loggingDisabled.load(std::memory_order_relaxed); }
    void SetJobID(std::int64_t jobId);

    bool isInitialized() const { return m_initialized.load(std::memory_order_acquire); }

    // One formatted line at `level`. The function name is accepted for the
    // callers and not written.
    void LogMessageV(const char* function, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));
    // One ready-made line; the text is never read as a format.
    void LogMessage(const char* function, int level, const char* text);
    void LogMessage(const char* function, int level, const std::string& text)
    {
        LogMessage(function, level, text.c_str());
    }

    // Appends one record "<parent pid>  <pid>  <local time> <text>" to the
    // fallback file. The result of closing the file; 0 when the file cannot
    // be opened or is refused (the record is dropped).
    int LogMessagePreInstall(const char* text);

    // XML dumps with every secret masked (eight '*' for the value), on the
    // parsed form: every field that the message schema marks secret, and every
    // attribute or element of content the schema does not know whose name
    // looks secret (CNMessageRegistry::looksSecret; such an element's whole
    // content is masked). Text that is not well-formed XML is masked by
    // scanning for the attributes password, clientPassword, pAccess,
    // pExecAccess and the secret fields' names, and for every name that
    // looks secret written with its value or as an element
    // (CNMaskMarkersInText). A line shows at most CNLogXmlLimit() bytes of
    // the dump, masked before it is cut, and then ends with "[text left
    // out]"; only that start of the dump is masked (with what comes before
    // it), and a dump at a level that is not written is not masked at all.
    // Results: 0 written or skipped, -1 for a null input or a message that
    // cannot be serialised.
    int LogXMLString(const char* function, const std::string& xml, int level, int kind);
    int LogXML(const char* function, const CNMessageBase* message, int level, int kind);
    int LogXML(const char* function, const char* xml, int level, int kind);

    // Marker lines (level 0). A client marker's text is chosen by KEL
    // operation type; marker lines keep at most 1,023 characters.
    void AddClientMarker(const std::string& clientName, const std::string& status, int operationType);
    void AddPlatformMarker(const std::string& operation, const std::string& status);
    void AddPhaseMarker(const std::string& phase, const std::string& status);

    // Raises a console event with message id `messageId` in the locale
    // `localeId`: severity 1 information, 2 critical, anything else nothing.
    // The arguments are taken by the conversions of `format`: each %d takes
    // an int and each %s a C string, in order ("%%" takes nothing). Any other
    // conversion is refused with an error line, and no argument is read from
    // there on (where that argument lies is unknown); the event is raised
    // with the arguments taken before it. The rest of the format is not sent.
    void SendEventToConsole(unsigned long long& localeId, long long& messageId, int severity, const char* format, ...);

private:
    // Whether a line at `level` is written.
    bool writesLevel(int level) const;
    // A text dump masked and written (LogXMLString).
    int logXmlText(const char* function, std::string_view xml, int level, int kind);
    // Writes a masked XML text with the prefix of its kind; `cut` when text
    // was left out.
    int writeXml(const std::string& xml, int level, int kind, bool cut);
    std::string fallbackPath();

    std::atomic<bool> m_initialized{false};
    std::string m_logName;      // guarded by m_mutex
    std::string m_logDirectory; // guarded by m_mutex
    std::atomic<std::int64_t> m_jobId{0};
    EvEvent* m_event = nullptr;
    EvDebug m_platformLog{nullptr};
    EvDebugFileInstance m_platformLogFile;
    std::atomic<bool> m_loggingDisabled{false};
    std::mutex m_mutex; // set-up
};
