// File uploads on a session: the serving side's PutFileResponse and the
// peer's SendFile (the steps are described in NXNetFileTransfer.h).
#include "platform/net/NXNetFileTransfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "platform/base/NxUtf8.h"
#include "platform/net/CNxNetwork.h"
#include "platform/net/NXNetLog.h"
#include "platform/net/NXNetSocket.h"

namespace {

// Largest suffix tried for a name that exists already.
constexpr int kMaxNameSuffix = 999;
// Longest name a file is stored under: the file system's limit on one name,
// less the room of the longest suffix (".999"), so that a name taken at its
// announcement is one the file can be stored under.
constexpr std::size_t kMaxStoredNameBytes = NAME_MAX - 1 - std::char_traits<char>::length("999");
// Bytes of a file-data frame that SendFile sends at most.
constexpr std::size_t kDataChunk = 256u << 10;

std::string replyPayload(NXFileReplyStatus status, const std::string& text)
{
    std::string payload(4, '\0');
    for (int i = 0; i < 4; ++i)
        payload[static_cast<std::size_t>(i)] = static_cast<char>((status >> (8 * (3 - i))) & 0xff);
    return payload + text;
}

bool parseReply(const std::string& payload, std::uint32_t& status, std::string& text)
{
    if (payload.size() < 4)
        return false;
    status = 0;
    for (int i = 0; i < 4; ++i)
        status = (status << 8) | static_cast<unsigned char>(payload[static_cast<std::size_t>(i)]);
    text = payload.substr(4);
    return status <= NXS_FILEXFER_REFUSED;
}

// The text of a field, when it is NUL-terminated within the field.
bool fieldText(const char (&field)[NXS_FILEXFER_TEXT_SIZE], std::string& text)
{
    const void* end = std::memchr(field, '\0', sizeof field);
    if (end == nullptr)
        return false;
    text.assign(field, static_cast<const char*>(end));
    return true;
}

// A file descriptor closed when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string temporaryName()
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    return ".upload-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(random());
}

// Swaps the session's waits for the duration of a transfer.
class LimitsOverride {
public:
    LimitsOverride(NXNetLimits& limits, int timeoutSeconds) : m_limits(limits), m_saved(limits)
    {
        if (timeoutSeconds > 0) {
            m_limits.timeout = std::chrono::seconds(timeoutSeconds);
            m_limits.idleTimeout = std::chrono::seconds(timeoutSeconds);
        }
    }
    ~LimitsOverride() { m_limits = m_saved; }
    LimitsOverride(const LimitsOverride&) = delete;
    LimitsOverride& operator=(const LimitsOverride&) = delete;

private:
    NXNetLimits& m_limits;
    NXNetLimits m_saved;
};

CZuError transferError(int code, const std::string& why)
{
    CZuError error(code > 0 ? -code : (code == 0 ? -NXNET_REFUSED : code));
    error.Push(FXCodeLocation(__FILE__, __func__, __LINE__), "%s", why.c_str());
    return error;
}

// A number of 8 bytes in network byte order.
std::uint64_t getNumber(const unsigned char (&field)[8])
{
    std::uint64_t value = 0;
    for (unsigned char byte : field)
        value = (value << 8) | byte;
    return value;
}

void setNumber(unsigned char (&field)[8], std::uint64_t value)
{
    for (int i = 7; i >= 0; --i) {
        field[i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
}

// Deepest directory under the upload directory whose files are counted; a
// deeper tree is not measured, and uploads into it are refused.
constexpr int kMaxMeasuredDepth = 32;

// Adds to `total` the sizes of the regular files under the directory `dirFd`
// (not following symbolic links), leaving out the names in `skip` at the
// top. False with the reason in `why` when the tree cannot be read.
bool addFileSizes(int dirFd, const std::set<std::string>& skip, int depth, std::uint64_t& total, std::string& why)
{
    if (depth > kMaxMeasuredDepth) {
        why = "the directory for uploaded files is nested deeper than " + std::to_string(kMaxMeasuredDepth) + " levels";
        return false;
    }
    const int listFd = ::dup(dirFd);
    DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (listing == nullptr) {
        why = "the directory for uploaded files cannot be read: " + NxNetErrorText(errno);
        if (listFd >= 0)
            ::close(listFd);
        return false;
    }
    ::rewinddir(listing);
    bool ok = true;
    while (ok) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                why = "the directory for uploaded files cannot be read: " + NxNetErrorText(errno);
                ok = false;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || (depth == 0 && skip.count(name) != 0))
            continue;
        struct stat info {};
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) // gone meanwhile
                continue;
            why = "a file under the directory for uploaded files cannot be read: " + NxNetErrorText(errno);
            ok = false;
        } else if (S_ISREG(info.st_mode)) {
            total += static_cast<std::uint64_t>(info.st_size);
        } else if (S_ISDIR(info.st_mode)) {
            Descriptor sub;
            sub.fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub.fd < 0) {
                if (errno == ENOENT)
                    continue;
                why = "a directory under the directory for uploaded files cannot be read: " + NxNetErrorText(errno);
                ok = false;
            } else {
                ok = addFileSizes(sub.fd, skip, depth + 1, total, why);
            }
        }
    }
    ::closedir(listing);
    return ok;
}

// The uploads in flight in this process, per upload directory: the bytes
// each has reserved, by its temporary name. A directory's total is its files
// (an upload's temporary file counted by its reservation instead) and the
// reservations together, so that uploads at the same time cannot pass the
// cap between them.
class UploadLedger {
public:
    static UploadLedger& instance()
    {
        static UploadLedger ledger;
        return ledger;
    }

    // Checks that `size` more bytes keep `directory` (open as `dirFd`) within
    // `cap`, counting the other uploads' reservations (not the one under
    // `temporary`, the upload asking). Called with lock() held.
    bool fits(int dirFd, const std::string& directory, const std::string& temporary, std::uint64_t size,
              std::uint64_t cap, std::string& why)
    {
        std::set<std::string> inFlight;
        std::uint64_t total = 0;
        for (const auto& [name, bytes] : m_reserved[directory]) {
            inFlight.insert(name);
            if (name != temporary)
                total += bytes;
        }
        if (!addFileSizes(dirFd, inFlight, 0, total, why))
            return false;
        if (total > cap || size > cap - total) {
            why = "the directory for uploaded files holds " + std::to_string(total) + " bytes; the file of " +
                  std::to_string(size) + " bytes would take it over its cap of " + std::to_string(cap) + " bytes";
            return false;
        }
        return true;
    }

    void reserve(const std::string& directory, const std::string& temporary, std::uint64_t size)
    {
        m_reserved[directory][temporary] = size;
    }
    void release(const std::string& directory, const std::string& temporary)
    {
        auto found = m_reserved.find(directory);
        if (found == m_reserved.end())
            return;
        found->second.erase(temporary);
        if (found->second.empty())
            m_reserved.erase(found);
    }

    std::mutex& lock() { return m_lock; }

private:
    std::mutex m_lock;
    std::map<std::string, std::map<std::string, std::uint64_t>> m_reserved;
};

// The reservation of one upload, released when it goes.
class UploadReservation {
public:
    UploadReservation(std::string directory, std::string temporary)
        : m_directory(std::move(directory)), m_temporary(std::move(temporary))
    {
    }
    ~UploadReservation()
    {
        if (m_released)
            return;
        UploadLedger& ledger = UploadLedger::instance();
        std::lock_guard<std::mutex> guard(ledger.lock());
        ledger.release(m_directory, m_temporary);
    }
    UploadReservation(const UploadReservation&) = delete;
    UploadReservation& operator=(const UploadReservation&) = delete;

    // Releases the reservation now; called with the ledger's lock held.
    void releaseLocked()
    {
        UploadLedger::instance().release(m_directory, m_temporary);
        m_released = true;
    }

private:
    std::string m_directory;
    std::string m_temporary;
    bool m_released = false;
};

// The temporary file of an upload, removed when it goes unless removed
// before.
struct TemporaryFile {
    int dirFd;
    const std::string& name;
    bool removed = false;
    ~TemporaryFile() { remove(); }
    void remove()
    {
        if (!removed)
            ::unlinkat(dirFd, name.c_str(), 0);
        removed = true;
    }
};

} // namespace

std::uint64_t NXFilexferGetSize(const nxsFilexferRequest& request)
{
    return getNumber(request.fileSize);
}

void NXFilexferSetSize(nxsFilexferRequest& request, std::uint64_t size)
{
    setNumber(request.fileSize, size);
}

std::uint64_t NXFilexferGetCredentialSize(const nxsFilexferRequest& request)
{
    return getNumber(request.credentialSize);
}

void NXFilexferSetCredentialSize(nxsFilexferRequest& request, std::uint64_t size)
{
    setNumber(request.credentialSize, size);
}

std::string_view NXFilexferCredential(const nxsFilexferRequest& request)
{
    return std::string_view(reinterpret_cast<const char*>(&request) + sizeof request,
                            static_cast<std::size_t>(NXFilexferGetCredentialSize(request)));
}

bool NXNetUploadBaseName(const std::string& given, std::string& base, std::string& why)
{
    const std::size_t slash = given.find_last_of("/\\");
    base = slash == std::string::npos ? given : given.substr(slash + 1);
    if (base.empty()) {
        why = "the file name '" + given + "' names no file";
        return false;
    }
    if (base == "." || base == "..") {
        why = "the file name '" + given + "' names a directory";
        return false;
    }
    if (base.front() == '.') {
        why = "the file name '" + base + "' is hidden (it begins with a dot)";
        return false;
    }
    if (base.size() > kMaxStoredNameBytes) {
        why = "the file name is longer than " + std::to_string(kMaxStoredNameBytes) + " bytes";
        return false;
    }
    // A name is shown and compared as text: valid UTF-8 without a control
    // character (C0, DEL or C1).
    const auto* at = reinterpret_cast<const unsigned char*>(base.data());
    const auto* const end = at + base.size();
    while (at < end) {
        char32_t code = 0;
        const std::size_t length = NxUtf8Decode(at, end, code);
        if (length == 0) {
            why = "the file name is not valid UTF-8";
            return false;
        }
        if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
            why = "the file name holds a control character";
            return false;
        }
        at += length;
    }
    return true;
}

CZuError CNxNetwork::PutFileResponse(bool accept, void* request, const char* clientName, int timeoutSeconds,
                                     bool& received, const char* refusal, std::string* storedName)
{
    received = false;
    if (request == nullptr)
        return transferError(NXNET_BAD_ARGUMENT, "no file-transfer record");
    if (m_lastError != NXNET_OK)
        return transferError(m_lastError, m_lastErrorText);
    LimitsOverride waits(m_limits, timeoutSeconds);
    // Between the chunks of a file the session is in the middle of the
    // transfer, never idle.
    struct TransferMark {
        bool& mark;
        ~TransferMark() { mark = false; }
    } transferring{m_inTransfer = true};
    const auto& record = *static_cast<const nxsFilexferRequest*>(request);
    const char* server = clientName != nullptr ? clientName : "";

    // The refusals before the transfer: the peer is told why and the session
    // goes on.
    auto refuse = [this, server](const std::string& why) {
        NxNetLog(1, "%s refused a file from %s: %s", server, m_peerName.c_str(), why.c_str());
        if (int rc = SendFrame(NXNET_MSG_TYPE_FILE_REPLY, replyPayload(NXS_FILEXFER_REFUSED, why)))
            return transferError(rc, m_lastErrorText);
        return transferError(NXNET_REFUSED, why);
    };
    std::string given, directory, base, why;
    if (!fieldText(record.fileName, given) || !fieldText(record.destination, directory))
        return refuse("the file-transfer record is not well formed");
    if (!accept)
        return refuse(refusal != nullptr && *refusal != '\0' ? refusal : "the service does not take files");
    if (directory.empty())
        return refuse("the service has no directory for uploaded files");
    if (!NXNetUploadBaseName(given, base, why))
        return refuse(why);
    const std::uint64_t size = NXFilexferGetSize(record);
    if (size > m_limits.maxUploadSize)
        return refuse("the file of " + std::to_string(size) + " bytes is over the upload limit of " +
                      std::to_string(m_limits.maxUploadSize) + " bytes");

    if (::mkdir(directory.c_str(), 0750) != 0 && errno != EEXIST)
        return refuse("the directory for uploaded files cannot be made: " + NxNetErrorText(errno));
    Descriptor dir;
    dir.fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0)
        return refuse("the directory for uploaded files cannot be opened: " + NxNetErrorText(errno));
    // The file's bytes are reserved in the directory's total before the
    // peer sends them.
    const std::string temporary = temporaryName();
    UploadLedger& ledger = UploadLedger::instance();
    bool fits = false;
    {
        std::lock_guard<std::mutex> guard(ledger.lock());
        fits = ledger.fits(dir.fd, directory, temporary, size, m_limits.maxUploadTotalSize, why);
        if (fits)
            ledger.reserve(directory, temporary, size);
    }
    if (!fits)
        return refuse(why);
    UploadReservation reservation(directory, temporary);
    Descriptor file;
    file.fd = ::openat(dir.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd < 0)
        return refuse("the file cannot be created: " + NxNetErrorText(errno));
    // The temporary name goes on every path, before the peer is told how
    // the upload ended; a stored file keeps its own name (a second link).
    TemporaryFile temporaryFile{dir.fd, temporary};

    if (int rc = SendFrame(NXNET_MSG_TYPE_FILE_REPLY, replyPayload(NXS_FILEXFER_READY, {})))
        return transferError(rc, m_lastErrorText);
    // The upload's rate counts from here, over all its chunks.
    beginProgress();
    std::uint64_t got = 0;
    bool writable = true;
    int writeErrno = 0;
    while (got < size) {
        std::uint32_t type = 0;
        std::string chunk;
        if (int rc = ReceiveFrame(type, chunk))
            return transferError(rc, m_lastErrorText);
        EndFrame();
        if (type != NXNET_MSG_TYPE_FILE_DATA) {
            Fail(NXNET_MALFORMED, "a frame of another type in the middle of a file upload");
            return transferError(NXNET_MALFORMED, m_lastErrorText);
        }
        if (chunk.size() > size - got) {
            Fail(NXNET_MALFORMED, "more bytes of a file than were announced");
            return transferError(NXNET_MALFORMED, m_lastErrorText);
        }
        // A failed write still takes the rest of the file, so that the
        // session stays in step; the peer is then told.
        if (writable && !writeAll(file.fd, chunk.data(), chunk.size())) {
            writable = false;
            writeErrno = errno;
        }
        got += chunk.size();
    }
    if (writable && ::fsync(file.fd) != 0) {
        writable = false;
        writeErrno = errno;
    }
    if (!writable) {
        {
            std::lock_guard<std::mutex> guard(ledger.lock());
            temporaryFile.remove();
            reservation.releaseLocked();
        }
        return refuse("the file could not be written: " + NxNetErrorText(writeErrno));
    }

    // Files may have come into the directory while the bytes came: the cap
    // is checked again, and the file stored, while no other upload checks.
    // link() never replaces a name: an existing file keeps its name and the
    // upload takes the next free suffix.
    std::string stored = base;
    bool linked = false;
    {
        std::lock_guard<std::mutex> guard(ledger.lock());
        if (ledger.fits(dir.fd, directory, temporary, size, m_limits.maxUploadTotalSize, why)) {
            int suffix = 0;
            while (!(linked = ::linkat(dir.fd, temporary.c_str(), dir.fd, stored.c_str(), 0) == 0)) {
                if (errno != EEXIST || ++suffix > kMaxNameSuffix) {
                    why = errno == EEXIST ? "no free name for the file '" + base + "'"
                                          : "the file could not be stored: " + NxNetErrorText(errno);
                    break;
                }
                stored = base + "." + std::to_string(suffix);
            }
        }
        // Stored, the file counts in the directory itself; refused, it is
        // gone.
        temporaryFile.remove();
        reservation.releaseLocked();
    }
    if (!linked)
        return refuse(why);
    NxNetLog(2, "%s stored a file of %llu bytes from %s as %s", server, static_cast<unsigned long long>(size),
             m_peerName.c_str(), stored.c_str());
    if (int rc = SendFrame(NXNET_MSG_TYPE_FILE_REPLY, replyPayload(NXS_FILEXFER_STORED, stored)))
        return transferError(rc, m_lastErrorText);
    received = true;
    if (storedName != nullptr)
        *storedName = stored;
    return CZuError::Success();
}

int CNxNetwork::SendFile(const std::string& localPath, const std::string& remoteName, std::string& storedName,
                         std::string& error, std::string_view credential)
{
    if (m_lastError != NXNET_OK) {
        error = m_lastErrorText;
        return m_lastError;
    }
    nxsFilexferRequest record{};
    if (remoteName.empty() || remoteName.size() >= sizeof record.fileName) {
        error = "the file name is empty or longer than " + std::to_string(sizeof record.fileName - 1) + " bytes";
        return NXNET_BAD_ARGUMENT;
    }
    Descriptor file;
    file.fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file.fd < 0) {
        error = localPath + ": " + NxNetErrorText(errno);
        return NXNET_BAD_ARGUMENT;
    }
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = localPath + ": not a regular file";
        return NXNET_BAD_ARGUMENT;
    }
    std::memcpy(record.fileName, remoteName.c_str(), remoteName.size() + 1);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    NXFilexferSetSize(record, size);
    NXFilexferSetCredentialSize(record, credential.size());

    auto awaitReply = [this, &error](std::uint32_t& status, std::string& text) {
        std::uint32_t type = 0;
        std::string payload;
        if (int rc = ReceiveFrame(type, payload)) {
            error = m_lastErrorText;
            return rc;
        }
        EndFrame();
        if (type != NXNET_MSG_TYPE_FILE_REPLY || !parseReply(payload, status, text)) {
            error = "the answer to a file upload is not a file reply";
            return Fail(NXNET_MALFORMED, error);
        }
        return static_cast<int>(NXNET_OK);
    };
    std::uint32_t status = 0;
    std::string text;
    // The credential travels in the same frame, right after the record; the
    // frame's copy of it is wiped once sent.
    std::string announcement(reinterpret_cast<const char*>(&record), sizeof record);
    announcement.append(credential);
    const int announced = SendFrame(NXNET_MSG_TYPE_FILE_UPLOAD, announcement);
    OPENSSL_cleanse(announcement.data(), announcement.size());
    if (announced != NXNET_OK) {
        error = m_lastErrorText;
        return announced;
    }
    if (int rc = awaitReply(status, text))
        return rc;
    if (status == NXS_FILEXFER_REFUSED) {
        error = text;
        return NXNET_REFUSED;
    }
    if (status != NXS_FILEXFER_READY) {
        error = "the service stored a file it had not asked for";
        return Fail(NXNET_MALFORMED, error);
    }
    const std::size_t chunkSize = std::min(kDataChunk, m_limits.maxFrameSize - NXNET_FRAME_HEADER_SIZE);
    std::string chunk(chunkSize, '\0');
    std::uint64_t sent = 0;
    while (sent < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, size - sent));
        ssize_t n = ::read(file.fd, chunk.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The file shrank while it was sent: the session cannot be kept
            // in step with the announced size.
            error =
                localPath + ": " + (n < 0 ? NxNetErrorText(errno) : std::string("the file shrank while it was sent"));
            return Fail(NXNET_IO_ERROR, error);
        }
        if (int rc = SendFrame(NXNET_MSG_TYPE_FILE_DATA, std::string_view(chunk.data(), static_cast<std::size_t>(n)))) {
            error = m_lastErrorText;
            return rc;
        }
        sent += static_cast<std::uint64_t>(n);
    }
    if (int rc = awaitReply(status, text))
        return rc;
    if (status == NXS_FILEXFER_REFUSED) {
        error = text;
        return NXNET_REFUSED;
    }
    if (status != NXS_FILEXFER_STORED) {
        error = "the service did not say where it stored the file";
        return Fail(NXNET_MALFORMED, error);
    }
    storedName = text;
    return NXNET_OK;
}
