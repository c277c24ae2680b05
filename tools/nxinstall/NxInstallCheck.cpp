// Reading a request file, printing a message, and what the schema does not
// know in a request; the one-line failures; the command check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/message/CNMessageStorage.h"
#include "tools/nxinstall/NxInstallTool.h"

namespace NxInstallTool {

int failure(const std::string& file, const std::string& what)
{
    std::fprintf(stderr, "nxinstall: %s: %s\n", file.c_str(), what.c_str());
    return kExitBadInput;
}

int sendFailure(const std::string& what, int exitCode)
{
    std::fprintf(stderr, "nxinstall: %s\n", what.c_str());
    return exitCode;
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
        return "message of " + std::to_string(info.st_size) + " bytes is over the limit of " + std::to_string(limit) +
               " bytes";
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

// Reads the request in the file at `path`; empty on success, else what is
// wrong.
std::string loadRequest(const std::string& path, NXInstallManager::ClientSetup& request)
{
    const CNDecodeOptions options;
    std::string text;
    std::string problem = readFile(path, options.maxSize, text);
    if (!problem.empty())
        return problem;
    if (CNMessageBase::Initialize() != 0)
        return "the message library could not be set up";
    if (request.unserialize(text, options, &problem) != CN_CODEC_OK)
        return problem;
    return {};
}

// Prints `message` in normal form; false when it cannot be written.
bool print(const CNMessageBase& message, std::string& problem)
{
    CNEncodeOptions out;
    out.indent = true;
    std::string normal;
    if (message.serialize(normal, out, &problem) != CN_CODEC_OK)
        return false;
    std::fwrite(normal.data(), 1, normal.size(), stdout);
    if (std::fflush(stdout) != 0) {
        problem = "cannot write the result";
        return false;
    }
    return true;
}

namespace {

// The name of the element whose XML `text` begins; "text" for a text that
// is no element.
std::string elementName(const std::string& text)
{
    if (text.empty() || text[0] != '<')
        return {};
    const std::size_t end = text.find_first_of(" \t\r\n/>", 1);
    return text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// Calls `visit` with `record` and each record under it, each named by its
// place ("NXInstallManager_ClientSetup/clients[1]/clientInfo").
void eachRecord(const CNMessageBase& record, const std::string& place,
                const std::function<void(const CNMessageBase&, const std::string&)>& visit)
{
    visit(record, place);
    const CNClassDef& cls = record.messageClass();
    for (int i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        const CNFieldKey key{cls.id, field.id};
        if (field.kind == CNFieldKind::Record) {
            if (const CNMessageBase* child = record.getObjectAccessor(key))
                eachRecord(*child, place + "/" + field.name, visit);
        } else if (field.kind == CNFieldKind::RecordList) {
            if (const CNMessageList* list = record.getlistobject(key))
                for (std::size_t n = 0; n < list->size(); ++n)
                    eachRecord((*list)[n], place + "/" + field.name + "[" + std::to_string(n + 1) + "]", visit);
        }
    }
}

// The edit distance of `a` and `b` without letter case, up to `most` + 1.
std::size_t editDistance(const std::string& a, const std::string& b, std::size_t most)
{
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > most)
        return most + 1;
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known attribute of `cls` that `given`, unknown to the schema, is a
// near miss of (within two edits, letter case aside); null when none is.
const CNFieldDef* nearMissOf(const CNClassDef& cls, const std::string& given)
{
    if (given.size() < 4 || given.find(':') != std::string::npos)
        return nullptr;
    for (int i = 0; i < cls.fieldCount; ++i)
        if (cls.fields[i].isScalar() && editDistance(given, cls.fields[i].name, 2) <= 2)
            return &cls.fields[i];
    return nullptr;
}

} // namespace

// What the schema does not know in the request, each named by its place,
// one entry a name. An attribute that is a near miss of an attribute its
// element has is said as such ("PLACE: 'given' is not an attribute of the
// request: did you mean 'known'?"): such a name is most likely misspelt, and
// the service would act as if it were not there (a misspelt operationType
// runs an install).
std::vector<UnknownName> unknownIn(const NXInstallManager::ClientSetup& request)
{
    std::vector<UnknownName> found;
    eachRecord(
        request, request.messageClass().xmlName, [&found](const CNMessageBase& record, const std::string& place) {
            const CNUnknownContent* unknown = record.unknownContent();
            if (!unknown)
                return;
            for (const auto& attribute : unknown->attributes) {
                const std::string& given = attribute.first;
                if (const CNFieldDef* known = nearMissOf(record.messageClass(), given))
                    found.push_back({place + ": '" + given + "' is not an attribute of the request: did you mean '" +
                                         known->name + "'?",
                                     true});
                else
                    found.push_back({place + ": unknown attribute '" + given + "'", false});
            }
            for (const std::string& element : unknown->elements) {
                const std::string name = elementName(element);
                found.push_back(
                    {place + (name.empty() ? ": text the schema does not know" : ": unknown element <" + name + ">"),
                     false});
            }
        });
    return found;
}

// Warns on stderr, one line each, about the names of `unknown` that the
// request in `path` carries: the service keeps them but acts as if they
// were not there, so a misspelt name is said before it is sent.
void warnUnknown(const std::string& path, const std::vector<UnknownName>& unknown)
{
    for (const UnknownName& what : unknown)
        std::fprintf(stderr, "nxinstall: %s: warning: %s\n", path.c_str(), what.text.c_str());
}

int check(const Options& options)
{
    const std::string& path = options.operands[0];
    NXInstallManager::ClientSetup request;
    std::string problem = loadRequest(path, request);
    if (!problem.empty() || !print(request, problem))
        return failure(path, problem);
    warnUnknown(path, unknownIn(request));
    return kExitOk;
}

} // namespace NxInstallTool
