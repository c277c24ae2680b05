// The source folders include each other as docs/ARCHITECTURE.md lays them
// out. The order of the library's folders is read from that document's
// sentence "Folders stand on each other in one direction: platform <- ...
// <- intake, with lifecycle/ and cluster/ beside intake.":
// - each folder of that chain includes only folders before it and itself;
//   the platform includes nothing of the library; include/ (the records,
//   the exported-API header and the internal header) stands beside
//   foundation;
// - the folders beside the last one include what it may, and none
//   includes another's files; they reach each other through the
//   exported-API header (include/NXInstallManagerApi.h) and the internal
//   declarations of include/NXInstallManagerInternal.h, and protocol
//   constants come from platform/net;
// - host/ and tools/ include the platform, their own files and the
//   exported-API header, nothing else of the library.
// The package factory reaching the handler classes goes through a function
// declared in application/ and defined in packages/, never through an
// include. This test reads every source's quoted includes and names each
// one that breaks these rules. It also checks that the exported-API header
// declares nothing but the exported names of
// tests/fixtures/intended_exports.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDirTest.h"

namespace {

namespace fs = std::filesystem;

const std::string kApiHeader = "include/NXInstallManagerApi.h";

// The layout sentence of `document`: the chain of folders, lowest first,
// and the folders that stand beside the last one. Empty when the sentence
// is missing or does not parse.
struct FolderOrder {
    std::vector<std::string> chain;
    std::vector<std::string> beside;
};

FolderOrder readFolderOrder(const std::string& document)
{
    FolderOrder order;
    const std::string lead = "Folders stand on each other in one direction: ";
    const auto at = document.find(lead);
    if (at == std::string::npos)
        return order;
    const auto end = document.find('.', at);
    const std::string sentence = document.substr(at + lead.size(), end - at - lead.size());
    const auto with = sentence.find(", with ");
    std::istringstream chain(sentence.substr(0, with));
    // "a <- b (comment) <- c": the first word of each link.
    for (std::string link; std::getline(chain, link, '<');) {
        if (!link.empty() && link[0] == '-')
            link.erase(0, 1);
        std::istringstream words(link);
        std::string word;
        if (words >> word)
            order.chain.push_back(word);
    }
    if (with != std::string::npos) {
        std::istringstream rest(sentence.substr(with + 7));
        for (std::string word; rest >> word;) {
            if (word == "beside")
                break;
            if (word != "and")
                order.beside.push_back(word.substr(0, word.find('/')));
        }
        order.beside.push_back(order.chain.empty() ? "" : order.chain.back());
        order.chain.pop_back();
    }
    return order;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folders each checked folder may include from, by the order of
// `document`.
std::map<std::string, std::set<std::string>> allowedFolders(const std::string& document)
{
    const FolderOrder order = readFolderOrder(document);
    std::map<std::string, std::set<std::string>> allowed;
    std::set<std::string> below;
    for (const std::string& folder : order.chain) {
        below.insert(folder);
        if (folder == "foundation")
            below.insert("include");
        allowed[folder] = below;
    }
    if (allowed.count("foundation"))
        allowed["include"] = {"platform", "include", "foundation"};
    for (const std::string& beside : order.beside) {
        allowed[beside] = below;
        allowed[beside].insert(beside);
    }
    allowed["host"] = {"platform", "host"};
    allowed["tools"] = {"platform", "tools"};
    return allowed;
}

std::map<std::string, std::set<std::string>> allowedFolders()
{
    return allowedFolders(readText(fs::path(NX_SOURCE_DIR) / "docs" / "ARCHITECTURE.md"));
}

// The include is allowed for a file of `folder` under `folders`; the
// exported-API header is open to every folder above the platform.
bool allowedInclude(const std::string& folder, const std::set<std::string>& folders, const std::string& path)
{
    if (path == kApiHeader)
        return folder != "platform";
    return folders.count(path.substr(0, path.find('/'))) > 0;
}

// Every quoted include of a folder's sources that names a folder of the
// project: "file includes path" for each one the rules do not allow.
std::vector<std::string> brokenIncludes(const fs::path& source, const std::string& folder,
                                        const std::set<std::string>& folders, std::size_t& files)
{
    static const std::set<std::string> known = {"platform", "foundation", "include", "application",
                                                "packages", "client",     "intake",  "lifecycle",
                                                "cluster",  "host",       "tools"};
    std::vector<std::string> broken;
    const fs::path root = source / folder;
    if (!fs::exists(root))
        return broken;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c"))
            continue;
        ++files;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            const std::string directive = "#include \"";
            const auto at = line.find(directive);
            if (at == std::string::npos)
                continue;
            std::string path = line.substr(at + directive.size());
            path = path.substr(0, path.find('"'));
            if (path.find('/') == std::string::npos || !known.count(path.substr(0, path.find('/'))))
                continue;
            if (!allowedInclude(folder, folders, path))
                broken.push_back(fs::relative(entry.path(), source).string() + " includes " + path);
        }
    }
    return broken;
}

TEST(LayoutIncludes, EveryFolderIncludesOnlyWhatTheLayoutAllows)
{
    std::size_t files = 0;
    for (const auto& [folder, folders] : allowedFolders())
        for (const std::string& broken : brokenIncludes(NX_SOURCE_DIR, folder, folders, files))
            ADD_FAILURE() << broken;
    EXPECT_GT(files, 100u);
}

using LayoutIncludesRules = TempDirTest;

// The rules catch what they are for, on a small tree of their own.
TEST_F(LayoutIncludesRules, NameTheIncludesTheyForbid)
{
    const fs::path tree = m_dir;
    const std::map<std::string, std::string> sources = {
        {"intake/Pipeline.cpp", "#include \"lifecycle/NXAutoRegister.h\"\n#include \"" + kApiHeader + "\"\n"},
        {"lifecycle/Upgrade.cpp", "#include \"intake/NXInstallManagerRequestPipeline.h\"\n"},
        {"cluster/Push.cpp", "#include \"lifecycle/NXRemoteClientRequest.h\"\n#include \"client/NXWorker.h\"\n"},
        {"host/nxhubd/nxhubd.cpp", "#include \"intake/NXInstallManagerEntryPoints.h\"\n#include \"" + kApiHeader +
                                       "\"\n#include \"host/nxhubd/NXHubSetup.h\"\n"},
        {"tools/nxinstall/nxinstall.cpp", "#include \"foundation/NXInstallUtils.h\"\n"},
        {"platform/net/NXNetFrame.h", "#include \"" + kApiHeader + "\"\n"},
        {"packages/Handler.cpp", "#include \"client/NXWorker.h\"\n"},
    };
    for (const auto& [file, text] : sources) {
        fs::create_directories((tree / file).parent_path());
        writeFile(file, text);
    }

    std::set<std::string> broken;
    std::size_t files = 0;
    for (const auto& [folder, folders] : allowedFolders())
        for (const std::string& line : brokenIncludes(tree, folder, folders, files))
            broken.insert(line);
    EXPECT_EQ(broken, (std::set<std::string>{
                          "intake/Pipeline.cpp includes lifecycle/NXAutoRegister.h",
                          "lifecycle/Upgrade.cpp includes intake/NXInstallManagerRequestPipeline.h",
                          "cluster/Push.cpp includes lifecycle/NXRemoteClientRequest.h",
                          "host/nxhubd/nxhubd.cpp includes intake/NXInstallManagerEntryPoints.h",
                          "tools/nxinstall/nxinstall.cpp includes foundation/NXInstallUtils.h",
                          "platform/net/NXNetFrame.h includes " + kApiHeader,
                          "packages/Handler.cpp includes client/NXWorker.h",
                      }));
    EXPECT_EQ(files, sources.size());
}

// The order is read from the map's own sentence; a map without it gives no
// rules, which the test of the tree refuses.
TEST(LayoutIncludes, TheFolderOrderComesFromTheArchitectureDocument)
{
    const FolderOrder order = readFolderOrder(readText(fs::path(NX_SOURCE_DIR) / "docs" / "ARCHITECTURE.md"));
    EXPECT_EQ(order.chain, (std::vector<std::string>{"platform", "foundation", "application", "packages", "client"}));
    EXPECT_EQ(order.beside, (std::vector<std::string>{"lifecycle", "cluster", "intake"}));

    const auto swapped = allowedFolders("Folders stand on each other in one direction: platform <- foundation <- "
                                        "packages <- application <- client, with intake/ beside client.");
    EXPECT_EQ(swapped.at("application").count("packages"), 1u);
    EXPECT_EQ(swapped.at("packages").count("application"), 0u);
    EXPECT_TRUE(readFolderOrder("no map here").chain.empty());
}

// The declarations of the exported-API header, one statement each, with
// comments and preprocessor lines taken out and the extern "C" block opened.
std::vector<std::string> apiStatements(const std::string& header)
{
    std::string code;
    std::istringstream lines(header);
    for (std::string line; std::getline(lines, line);) {
        const auto comment = line.find("//");
        if (comment != std::string::npos)
            line.erase(comment);
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        code += line + " ";
    }
    std::vector<std::string> statements;
    std::istringstream parts(code);
    for (std::string part; std::getline(parts, part, ';');) {
        for (const std::string opener : {"extern \"C\" {", "}"}) {
            for (auto at = part.find(opener); at != std::string::npos; at = part.find(opener))
                part.erase(at, opener.size());
        }
        std::istringstream words(part);
        std::string statement;
        for (std::string word; words >> word;)
            statement += (statement.empty() ? "" : " ") + word;
        if (!statement.empty())
            statements.push_back(statement);
    }
    return statements;
}

// "what is wrong" for each statement that is neither a type (an alias or a
// forward declaration) nor an exported entry of `exports`.
std::vector<std::string> nonEntryDeclarations(const std::string& header, const std::set<std::string>& exports)
{
    std::vector<std::string> wrong;
    for (const std::string& statement : apiStatements(header)) {
        if (statement.rfind("using ", 0) == 0)
            continue;
        if ((statement.rfind("class ", 0) == 0 || statement.rfind("struct ", 0) == 0) &&
            statement.find_first_of("{(") == std::string::npos)
            continue;
        const std::string name = statement.substr(statement.find_last_of(' ') + 1);
        if (statement.rfind("NX_EXPORT ", 0) != 0)
            wrong.push_back("not exported: " + statement);
        else if (!exports.count(name))
            wrong.push_back("not in the export list: " + name);
    }
    return wrong;
}

std::set<std::string> intendedExports()
{
    std::set<std::string> names;
    std::ifstream in(NX_FIXTURES_DIR "/intended_exports.txt");
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            names.insert(line);
    return names;
}

TEST(LayoutIncludes, TheExportedApiHeaderDeclaresOnlyExportedEntries)
{
    const std::set<std::string> exports = intendedExports();
    ASSERT_GT(exports.size(), 50u);
    const std::string header = readText(fs::path(NX_SOURCE_DIR) / kApiHeader);
    for (const std::string& wrong : nonEntryDeclarations(header, exports))
        ADD_FAILURE() << wrong;
    EXPECT_GT(apiStatements(header).size(), 100u);

    // The check names what it is for, on a header of its own.
    const std::string sample = "#pragma once\n// a comment; with a semicolon\nclass DBtran;\n"
                               "using EntryFn = int(int);\nextern \"C\" {\nNX_EXPORT EntryFn Entry;\n"
                               "NX_EXPORT EntryFn Unlisted;\n}\nstruct Table {\n  int (*call)(int);\n};\n"
                               "const Table& GetTable();\nbool Helper(long id,\n            int& out);\n";
    EXPECT_EQ(nonEntryDeclarations(sample, {"Entry"}),
              (std::vector<std::string>{
                  "not in the export list: Unlisted", "not exported: struct Table { int (*call)(int)",
                  "not exported: const Table& GetTable()", "not exported: bool Helper(long id, int& out)"}));
}

} // namespace
