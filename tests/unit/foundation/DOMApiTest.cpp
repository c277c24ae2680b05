// The search-engine install-profile reader on small profile files: which
// host matches and what it reads of the hosts before it, the components of
// the matched host, a profile missing each of its sets, a single host's name
// that does not fit the caller's buffer, and files that are not profiles.
#include "foundation/DOMApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDirTest.h"

namespace {

std::string fixture(const std::string& name)
{
    return std::string(NX_FIXTURES_DIR) + "/search-profiles/" + name;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// `text` without the first element `name` (from its start tag to its end tag).
std::string withoutElement(std::string text, const std::string& name)
{
    // Only a start tag without attributes is found, and the text comes back unchanged if either
    // tag is missing. The erased length runs from the start of the first tag to the end of the
    // last: for "a<x>b</x>c" and "x" it is 5 + 4 - 1 = 8, which leaves "ac".
    const std::size_t begin = text.find("<" + name + ">");
    const std::string end = "</" + name + ">";
    const std::size_t close = text.find(end);
    if (begin != std::string::npos && close != std::string::npos)
        text.erase(begin, close + end.size() - begin);
    return text;
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
    // again. `from` must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Turns a list into one string, so that a single comparison covers the items, their number and
// their order. An empty list gives "".
std::string join(const std::list<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

// One read of a profile with every output preset, so that what the reader
// leaves alone shows.
struct ProfileRead {
    // `bufferSize` is the size the reader is told, not the size of the array, so it must not
    // exceed 64. The copy stops at 63 characters and the array starts zeroed, so the name is
    // terminated.
    explicit ProfileRead(const char* host, std::size_t bufferSize = 64) : size(bufferSize)
    {
        std::strncpy(hostName, host, sizeof hostName - 1);
    }
    int run(const std::string& path)
    {
        return ParseFASTInstallProfile(path.c_str(), hostName, size, names, values, cdId, unused, qpsId, adminId, dpsId,
                                       search, index, basePort, error);
    }
    // Goes in as the wanted host and may come back changed: a profile with a single host puts that
    // host's name here.
    char hostName[64] = {};
    std::size_t size;
    std::list<std::string> names;
    std::list<std::string> values;
    // `error` alone starts empty, so a test can also show that a successful read reports no text.
    std::string cdId = "preset", unused = "preset", qpsId = "preset", adminId = "preset", dpsId = "preset";
    std::string search = "preset", index = "preset", basePort = "preset", error;
};

class DOMApiTest : public TempDirTest {};

TEST_F(DOMApiTest, MatchedHostGetsItsComponentsAndTheHostsReadBeforeIt)
{
    ProfileRead read("ci02.example.test");
    ASSERT_EQ(read.run(fixture("two-hosts.xml")), 0) << read.error;
    // The first host's properties, then the second host's up to its end; a
    // property named "HostName" is an ordinary one. The third host is never
    // read.
    EXPECT_EQ(join(read.names), "hostname,baseport,install-dir,install-dir,HostName,hostname,baseport,stagingfolder");
    // Names and values pair up by position, eight of each. The fourth and fifth pairs already
    // belong to the second host, which has them ahead of its hostname.
    EXPECT_EQ(join(read.values), "ci01.example.test,13000,/opt/engine,/srv/engine,not-the-hostname,"
                                 "CI02.Example.Test,14000,/srv/staging");
    // The first host's 13000 is in the list above, but the port output holds the matched host's
    // value.
    EXPECT_EQ(read.basePort, "14000");
    EXPECT_STREQ(read.hostName, "ci02.example.test") << "several hosts: the caller's name stays";
    EXPECT_EQ(read.adminId, "admin-1") << "host references match without regard to case";
    EXPECT_EQ(read.cdId, "cd-1");
    EXPECT_EQ(read.qpsId, "qrp-3") << "the last query result processor on the host";
    EXPECT_EQ(read.dpsId, "preset") << "the document processor runs on another host";
    EXPECT_EQ(read.search, "true");
    EXPECT_EQ(read.index, "true");
    EXPECT_EQ(read.unused, "preset");
}

TEST_F(DOMApiTest, HostChoiceCases)
{
    struct Case {
        const char* what;
        const char* file;
        const char* host;
        int result;
        const char* hostAfter;
        const char* names;
        const char* cdId;
        const char* error;
    } const cases[] = {
        {"the first of several hosts", "two-hosts.xml", "CI01.EXAMPLE.TEST", 0, "CI01.EXAMPLE.TEST",
         "hostname,baseport,install-dir", "preset", ""},
        {"one host matches whatever name is given and names the caller's host", "one-host.xml", "anything", 0,
         "engine.example.test", "hostname,baseport", "cd-only", ""},
        {"an empty name with several hosts: the first host with a property read before its hostname", "two-hosts.xml",
         "", 0, "", "hostname,baseport,install-dir,install-dir,HostName,hostname,baseport,stagingfolder", "cd-1", ""},
        {"an unknown host: what was read stays", "two-hosts.xml", "ci09.example.test", -1, "ci09.example.test",
         "hostname,baseport,install-dir,install-dir,HostName,hostname,baseport,stagingfolder,hostname", "preset",
         "Installing unknown hostci09.example.test"},
        {"a comment before the root: nothing is read", "comment-first.xml", "ci01.example.test", 0, "ci01.example.test",
         "", "preset", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh object for each row: the lists and presets must not carry over from the read
        // before.
        ProfileRead read(c.host);
        EXPECT_EQ(read.run(fixture(c.file)), c.result);
        EXPECT_STREQ(read.hostName, c.hostAfter);
        EXPECT_EQ(join(read.names), c.names);
        EXPECT_EQ(read.cdId, c.cdId);
        EXPECT_EQ(read.error, c.error);
    }
}

// A read of the unedited profile is the baseline. Each row then removes one set and compares the
// outputs with that baseline, so a missing set may affect its own outputs and no others.
TEST_F(DOMApiTest, EachMissingSetLeavesItsOutputsAsTheCallerHadThem)
{
    using Output = std::string ProfileRead::*;
    // Pointers to members let one loop look at the same output in two reads.
    const std::vector<Output> all = {&ProfileRead::adminId, &ProfileRead::cdId, &ProfileRead::qpsId,
                                     &ProfileRead::search, &ProfileRead::index};
    ProfileRead whole("ci02.example.test");
    ASSERT_EQ(whole.run(fixture("two-hosts.xml")), 0) << whole.error;
    const std::string profile = readFile(fixture("two-hosts.xml"));
    struct Case {
        const char* set;
        std::vector<Output> supplied; // the outputs only this set supplies
    } const cases[] = {
        {"administration-set", {&ProfileRead::adminId}},
        {"content-distributor-set", {&ProfileRead::cdId}},
        {"query-result-processor-set", {&ProfileRead::qpsId}},
        {"search-engine-set", {&ProfileRead::search, &ProfileRead::index}},
        {"host-set", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        // The edited copy goes into the test's temporary directory under a name of its own; the
        // fixture stays as it is.
        const std::string path = writeFile(std::string("no-") + c.set + ".xml", withoutElement(profile, c.set));
        ProfileRead read("ci02.example.test");
        // An empty list marks the host-set row, which needs its own checks because that read
        // fails.
        if (c.supplied.empty()) {
            // Without hosts no host matches and nothing else is read.
            EXPECT_EQ(read.run(path), -1);
            EXPECT_EQ(read.error, "Installing unknown hostci02.example.test");
            EXPECT_TRUE(read.names.empty());
            for (Output output : all)
                EXPECT_EQ(read.*output, "preset");
            continue;
        }
        ASSERT_EQ(read.run(path), 0) << read.error;
        for (Output output : all) {
            // Without administration-set, for example, `adminId` must still be "preset", while
            // `cdId` must equal the baseline's value.
            const bool missing = std::find(c.supplied.begin(), c.supplied.end(), output) != c.supplied.end();
            EXPECT_EQ(read.*output, missing ? std::string("preset") : whole.*output);
        }
        // The host properties come from host-set alone, so removing another set must not change
        // them.
        EXPECT_EQ(join(read.names), join(whole.names));
    }
}

TEST_F(DOMApiTest, AForeignRootWritesNothing)
{
    // Every occurrence is replaced, start and end tag alike, so the file stays well-formed and is
    // foreign only by its root's name.
    const std::string path =
        writeFile("other-root.xml", replaced(readFile(fixture("two-hosts.xml")), "system-configuration", "deployment"));
    ProfileRead read("ci02.example.test");
    // A foreign root is not reported as an error: the result is 0, and only the untouched outputs
    // show that nothing was read.
    EXPECT_EQ(read.run(path), 0);
    EXPECT_TRUE(read.names.empty());
    EXPECT_EQ(read.basePort, "preset");
    EXPECT_EQ(read.qpsId, "preset");
}

TEST_F(DOMApiTest, AHostNameLongerThanTheCallersBufferIsRefused)
{
    // The reader is told 16 while the array really has 64 bytes, so a write past the stated size
    // would stay inside the object and show in the name. Of the 16, one is for the terminator,
    // hence the 15 in the message.
    ProfileRead read("engine", 16);
    EXPECT_EQ(read.run(fixture("long-host-name.xml")), -1);
    EXPECT_STREQ(read.hostName, "engine") << "the buffer is neither overrun nor cut";
    EXPECT_EQ(read.error, "Host name in the install profile is longer than 15 characters");

    // The same name fits a buffer of its size.
    ProfileRead roomy("engine", 64);
    // The name has 47 characters, 48 with its terminator.
    EXPECT_EQ(roomy.run(fixture("long-host-name.xml")), 0) << roomy.error;
    EXPECT_STREQ(roomy.hostName, "a-host-name-longer-than-the-buffer.example.test");
}

TEST_F(DOMApiTest, FilesThatAreNoProfileFailWithTheParsersText)
{
    struct Case {
        const char* what;
        std::string path;
    } const cases[] = {
        {"not XML", fixture("not-xml.xml")},
        {"no such file", m_dir + "/missing.xml"},
        {"entities expanding beyond the bound", fixture("entity-expansion.xml")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProfileRead read("ci01.example.test");
        EXPECT_EQ(read.run(c.path), -1);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(read.error.rfind("Error parsing file: ", 0), 0u) << read.error;
        // The parser's own wording differs by case, so the test asks only that some text follows
        // the prefix.
        EXPECT_GT(read.error.size(), std::strlen("Error parsing file: "));
        EXPECT_EQ(read.qpsId, "preset");
    }
}

} // namespace
