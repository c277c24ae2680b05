// Whole-file operations of the utility library: copy, delete, read and write
// one file, never following a symbolic link.
#include "platform/base/CZuFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/NxFaultInjection.h"

namespace {

// Builds whole-file operations from descriptor calls and reports failures as CZuError values. Copy
// and Read open their source through openRegular; Copy and Write make their target through
// writeReplacing, which lets a callback fill a temporary file before renaming it. Copy, Delete and
// Write ask the fault-injection hook before they touch the file system; Read does not.
CZuError failure(int code, const char* function, const std::string& what)
{
    // Takes either sign: 5 and -5 both give -5, so IsError holds for any code but 0.
    CZuError error(code < 0 ? code : -code);
    error.Push(FXCodeLocation(__FILE__, function, __LINE__), "%s", what.c_str());
    return error;
}

CZuError systemFailure(const char* function, const std::string& what)
{
    // Saved first, since building the text could change errno. EIO replaces an errno of 0, because
    // a code of 0 would read as success.
    const int code = errno != 0 ? errno : EIO;
    return failure(-code, function, what + ": " + std::strerror(code));
}

CZuError injected(int code, const char* function)
{
    return failure(code, function, std::string("Injected failure of ") + function);
}

// Opens a regular file for reading without following a link.
int openRegular(const std::string& path, const char* function, CZuError& error)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type is only checked
    // afterwards. O_NOFOLLOW covers the last path component only.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = systemFailure(function, "Cannot open " + path);
        return -1;
    }
    // Checks the open descriptor, not the path, so the file checked is the one later read even if
    // the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = failure(NX_ZUFILE_E_NOT_REGULAR, function, path + " is not a regular file");
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    // One write may take only part of the data: of 10 bytes it may accept 4, and the next round
    // sends the other 6. Size 0 succeeds without a write.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes through a temporary file beside `path` and renames it into place,
// so that a failure leaves no partial file and a link at `path` is replaced,
// never written through.
template <class Fill>
CZuError writeReplacing(const std::string& path, int mode, const char* function, Fill fill)
{
    // mkostemp fills in the X's in place, so temp then holds the real name. Staying in the
    // target's directory keeps the rename within one file system.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return systemFailure(function, "Cannot create a file beside " + path);
    CZuError error;
    // mkostemp creates the file with mode 0600; fchmod sets the wanted mode exactly, unaffected by
    // the umask.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    if (!ok)
        error = systemFailure(function, "Cannot set the mode of " + temp);
    if (ok)
        ok = fill(fd, error);
    // Flushed before the rename, so that a crash does not leave the final name on data that never
    // reached the disk.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = systemFailure(function, "Cannot write " + temp);
    }
    // The descriptor is closed on every path, but a close error counts only if nothing failed
    // earlier; the first error is the one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = systemFailure(function, "Cannot write " + temp);
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = systemFailure(function, "Cannot replace " + path);
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok ? CZuError::Success() : error;
}

} // namespace

CZuError CZuFile::Copy(const std::string& from, const std::string& to)
{
    if (int rc = NxFaultInjection::check(NX_ZUFILE_OP_COPY))
        return injected(rc, "CZuFile::Copy");
    CZuError error;
    const int in = openRegular(from, "CZuFile::Copy", error);
    if (in < 0)
        return error;
    // The callback copies until read returns 0 and puts its own error in err, which writeReplacing
    // returns. The source's mode is not carried over: the copy gets 0640.
    error = writeReplacing(to, 0640, "CZuFile::Copy", [&](int out, CZuError& err) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                err = systemFailure("CZuFile::Copy", "Cannot read " + from);
                return false;
            }
            if (n == 0)
                return true;
            if (!writeAll(out, buffer, static_cast<std::size_t>(n))) {
                err = systemFailure("CZuFile::Copy", "Cannot write " + to);
                return false;
            }
        }
    });
    ::close(in);
    return error;
}

CZuError CZuFile::Delete(const std::string& path, bool mustExist)
{
    if (int rc = NxFaultInjection::check(NX_ZUFILE_OP_DELETE))
        return injected(rc, "CZuFile::Delete");
    // With mustExist false, a missing path (ENOENT) counts as deleted; other errors are still
    // reported.
    if (::unlink(path.c_str()) == 0 || (errno == ENOENT && !mustExist))
        return CZuError::Success();
    return systemFailure("CZuFile::Delete", "Cannot delete " + path);
}

CZuError CZuFile::Read(const std::string& path, std::string& content, std::size_t maxBytes)
{
    CZuError error;
    const int fd = openRegular(path, "CZuFile::Read", error);
    if (fd < 0)
        return error;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = systemFailure("CZuFile::Read", "Cannot read " + path);
            break;
        }
        if (n == 0)
            break;
        // Checked before appending, so text never exceeds the limit: with maxBytes 10, a 10-byte
        // file passes and an 11-byte one is refused.
        if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
            error = failure(NX_ZUFILE_E_TOO_LARGE, "CZuFile::Read",
                            path + " is larger than " + std::to_string(maxBytes) + " bytes");
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The caller's content changes only on success; after a failure it keeps its old value.
    if (!error.IsError())
        content = std::move(text);
    return error;
}

CZuError CZuFile::Write(const std::string& path, const std::string& content, int mode)
{
    if (int rc = NxFaultInjection::check(NX_ZUFILE_OP_WRITE))
        return injected(rc, "CZuFile::Write");
    return writeReplacing(path, mode, "CZuFile::Write", [&](int fd, CZuError& err) {
        if (writeAll(fd, content.data(), content.size()))
            return true;
        err = systemFailure("CZuFile::Write", "Cannot write " + path);
        return false;
    });
}
