// nxinstall: the command-line client of the install manager.
//
//   nxinstall check FILE   read a client-setup request file and print it back
//                          in normal form; a bad file gets one line on stderr
//                          and a non-zero exit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/message/NXInstallManagerMessages.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: nxinstall COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  check FILE   read the client-setup request in FILE and print it back in\n"
    "               normal form (exit 0); on a bad file print what is wrong on\n"
    "               stderr (exit 1)\n"
    "  --help       print this text\n";

int failure(const std::string& file, const std::string& what)
{
    std::fprintf(stderr, "nxinstall: %s: %s\n", file.c_str(), what.c_str());
    return kExitBadInput;
}

// Reads the whole file into `text`, or at most `limit` + 1 bytes of it so that
// a larger one is seen as too large without being loaded. Empty on success,
// else what went wrong.
std::string readFile(const std::string& path, std::size_t limit, std::string& text)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot open: ") + std::strerror(errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) > limit) {
        ::close(fd);
        return "message of " + std::to_string(info.st_size) + " bytes is over the limit of " +
               std::to_string(limit) + " bytes";
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::string("cannot read: ") + std::strerror(err);
        }
        if (n == 0 || text.size() > limit)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

int check(const std::string& path)
{
    const CNDecodeOptions options;
    std::string text;
    std::string problem = readFile(path, options.maxSize, text);
    if (!problem.empty())
        return failure(path, problem);
    if (CNMessageBase::Initialize() != 0)
        return failure(path, "the message library could not be set up");
    NXInstallManager::ClientSetup request;
    if (request.unserialize(text, options, &problem) != CN_CODEC_OK)
        return failure(path, problem);
    CNEncodeOptions out;
    out.indent = true;
    std::string normal;
    if (request.serialize(normal, out, &problem) != CN_CODEC_OK)
        return failure(path, problem);
    std::fwrite(normal.data(), 1, normal.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : failure(path, "cannot write the result");
}

} // namespace

int main(int argc, char** argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "check" && argc == 3)
        return check(argv[2]);
    if (command == "check")
        std::fputs("nxinstall: check takes one FILE\n", stderr);
    else if (command.empty())
        std::fputs("nxinstall: no command given\n", stderr);
    else
        std::fprintf(stderr, "nxinstall: unknown command '%s'\n", command.c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}
