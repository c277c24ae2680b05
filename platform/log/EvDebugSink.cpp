// The file lines go to: each line framed with its time, process id and
// thread id, gathered and written in batches.
#include "platform/log/EvDebug.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/log/EvDebugInternal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace evdebug_detail {

namespace {

// Turns log lines into batches on a file descriptor. Finished lines come in through writeLine and
// messages of the file's logger through sink_it_; both put their content between beginLine and
// endLine, so they share one frame and one buffer, m_pending. Only writePending hands that buffer
// to the system, whether a full batch, a flush, a reopen or the destructor asks for it. The code
// that touches the buffer or the descriptor here runs under the sink's mutex_, while the id text
// is kept per thread and needs no lock.
constexpr std::size_t kBatchLimit = 64 * 1024;

// " <process id> <thread id> " as written in every line, formatted once per
// thread (again in a child after a fork, whose process id differs). The
// thread id is taken when a thread first writes.
struct ThreadIds {
    int processId = 0;
    int threadId = 0;
    std::size_t length = 0;
    char text[32];
};
thread_local ThreadIds t_ids;

const ThreadIds& currentIds()
{
    ThreadIds& ids = t_ids;
    const int processId = g_processId.load(std::memory_order_relaxed);
    // The fork handler stores the child's id in g_processId, so the text inherited from the parent
    // no longer matches and is formatted again.
    if (ids.length == 0 || ids.processId != processId) {
        if (ids.threadId == 0)
            ids.threadId = static_cast<int>(::gettid());
        ids.processId = processId;
        const int length = std::snprintf(ids.text, sizeof ids.text, " %d %d ", processId, ids.threadId);
        // snprintf returns the length the full text would have, so the cap keeps later appends
        // inside the buffer.
        ids.length = length > 0 ? std::min(static_cast<std::size_t>(length), sizeof ids.text - 1) : 0;
    }
    return ids;
}

template <typename Number>
void appendNumber(std::string& out, Number value)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room and its error code needs no check.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

} // namespace

int openForAppending(const std::string& path)
{
    for (;;) {
        // O_EXCL tells a file made here from one that was already there: only the new one gets its
        // mode set past the umask, and an existing file keeps the permissions it has.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0640);
        if (fd >= 0) {
            ::fchmod(fd, 0640);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        // Opened without O_CREAT, so that a file removed in between is not made here with a mode
        // cut by the umask.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // Removed between the two opens: made anew.
    }
}

BatchFileSink::~BatchFileSink()
{
    std::lock_guard<std::mutex> lock(mutex_);
    writePending();
    ::close(m_fd);
}

bool BatchFileSink::reopen()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Lines gathered before the call still go to the old file. The new one is opened before the
    // old descriptor is closed, which leaves m_fd usable when the opening fails.
    writePending();
    const int fd = openForAppending(m_path);
    if (fd < 0)
        return false;
    ::close(m_fd);
    m_fd = fd;
    return true;
}

void BatchFileSink::writeLine(int level, std::int64_t jobId, std::string_view text,
                              std::chrono::system_clock::time_point at)
{
    // Taken here because this call bypasses base_sink::log, which holds the same mutex around
    // sink_it_.
    std::lock_guard<std::mutex> lock(mutex_);
    beginLine(at);
    appendNumber(m_pending, level);
    m_pending.push_back(' ');
    appendNumber(m_pending, jobId);
    m_pending.push_back(' ');
    appendEscaped(m_pending, text);
    endLine();
}

void BatchFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    beginLine(msg.time);
    m_pending.append(msg.payload.data(), msg.payload.size());
    endLine();
}

void BatchFileSink::flush_()
{
    // A batch that cannot be written is dropped and reported through the
    // logger's error handler (a line on stderr), as a failed write was
    // before lines were gathered; the next batch is tried afresh.
    if (!writePending())
        spdlog::throw_spdlog_ex("Failed writing to file " + m_path, errno);
}

bool BatchFileSink::writePending()
{
    if (m_pending.size() == 0)
        return true;
    const char* data = m_pending.data();
    std::size_t left = m_pending.size();
    bool ok = true;
    // An injected fault sets errno and skips the loop, so the batch is lost just as with a real
    // write error.
    if (int fault = NxFaultInjection::check("EvDebug::write")) {
        errno = fault;
        ok = false;
        left = 0;
    }
    // write may take only part of the batch: of 70000 bytes it may accept 65536, and the next
    // round starts there with 4464 left.
    while (left > 0) {
        ssize_t written = ::write(m_fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the report.
            if (written == 0)
                errno = EIO;
            ok = false;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // flush_ puts errno into its exception, so it is kept across the clearing. The buffer is
    // emptied after a failure too; otherwise it would grow for as long as the disk refuses writes.
    const int savedErrno = errno;
    m_pending.clear();
    errno = savedErrno;
    return ok;
}

void BatchFileSink::endLine()
{
    m_pending.push_back('\n');
    // Checked after the line is complete, so a batch may exceed the limit by part of a line but is
    // never cut inside one. It calls flush_ and not flush, which would lock the mutex_ already
    // held here.
    if (m_pending.size() >= kBatchLimit)
        flush_();
}

void BatchFileSink::beginLine(std::chrono::system_clock::time_point now)
{
    // After a fork the two ids differ in the child, so its first line starts a flusher there; the
    // exchange in startFlusher lets only one of several threads do so.
    if (g_flusherProcess.load(std::memory_order_relaxed) != g_processId.load(std::memory_order_relaxed))
        startFlusher();
    const auto sinceEpoch = now.time_since_epoch();
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    if (second != m_stampSecond) {
        const std::time_t clock = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        ::localtime_r(&clock, &local);
        const int length = std::snprintf(m_stamp, sizeof m_stamp, "%d/%02d/%02d %02d:%02d:%02d.", local.tm_year + 1900,
                                         local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        m_stampLength = length > 0 ? std::min(static_cast<std::size_t>(length), sizeof m_stamp - 1) : 0;
        m_stampSecond = second;
    }
    // What is left after the whole seconds is below 1000 and is written as three digits: 47 gives
    // 0, 4 and 7, so the line reads ".047".
    const auto millis =
        static_cast<unsigned>((std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch) - second).count());
    m_pending.append(m_stamp, m_stampLength);
    const char fraction[3] = {static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                              static_cast<char>('0' + millis % 10)};
    m_pending.append(fraction, 3);
    const ThreadIds& ids = currentIds();
    m_pending.append(ids.text, ids.length);
}

} // namespace evdebug_detail
