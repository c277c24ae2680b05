#pragma once
// Whole-file operations of the utility library: copy, delete, read and write
// one file. None of them follows a symbolic link: a link where a file is
// expected is refused (read, copy) or removed itself (delete), and a write
// never writes through one. Results are CZuError values: success, or a
// negative code (-errno, or NX_ZUFILE_E_* below) with a text saying what
// failed and why.
#include <cstddef>
#include <string>

#include "platform/base/CZuError.h"

// Named operations for the fault-injection hook (the armed code, made
// negative when it is not, becomes the error's code).
#define NX_ZUFILE_OP_COPY "CZuFile::Copy"
#define NX_ZUFILE_OP_DELETE "CZuFile::Delete"
#define NX_ZUFILE_OP_WRITE "CZuFile::Write"

// A source that is not a regular file, and a file larger than a read takes.
inline constexpr int NX_ZUFILE_E_NOT_REGULAR = -1001;
inline constexpr int NX_ZUFILE_E_TOO_LARGE = -1002;

class CZuFile {
public:
    // Copies the regular file `from` to `to`, replacing a file there. A
    // failed copy leaves no partial `to`.
    static CZuError Copy(const std::string& from, const std::string& to);
    // Removes the file (or link) `path`; a path that does not exist is no
    // error when `mustExist` is false. Directories are not removed.
    static CZuError Delete(const std::string& path, bool mustExist);
    // The content of the regular file `path`, at most `maxBytes` long.
    static CZuError Read(const std::string& path, std::string& content, std::size_t maxBytes);
    // Writes `content` as the file `path`, replacing a file there; a failed
    // write leaves no partial file.
    static CZuError Write(const std::string& path, const std::string& content, int mode = 0640);
};
