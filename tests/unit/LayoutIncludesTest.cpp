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
//   exported-API header, nothing else of the library; bench/ includes what
//   they do and foundation/ (the logger it measures).
// The package factory reaching the handler classes goes through a function
// declared in application/ and defined in packages/, never through an
// include. This test reads every source's quoted includes and names each
// one that breaks these rules. It also checks that the exported-API header
// declares nothing but the exported names of
// tests/fixtures/intended_exports.txt.
//
// The map names files and functions: the road of a request and the recipes
// for the usual changes are tables whose second column is a file (or a
// folder) and whose third names what is defined there. Every one of them
// must exist, and every folder of platform/ must have its line in the
// layout, so that the map cannot drift from the tree unnoticed.
//
// Every .cpp file of the library's folders opens with a comment that says
// what it holds, before its includes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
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
    allowed["bench"] = {"platform", "foundation", "bench"};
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
                                                "cluster",  "host",       "tools",   "bench"};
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
        {"bench/bench_road.cpp",
         "#include \"intake/NXInstallManagerEntryPoints.h\"\n#include \"foundation/NXInstallLog.h\"\n"
         "#include \"" +
             kApiHeader + "\"\n#include \"bench/BenchDomain.h\"\n"},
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
                          "bench/bench_road.cpp includes intake/NXInstallManagerEntryPoints.h",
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

// ---- What the map names ------------------------------------------------------

bool identifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

std::size_t skipSpace(const std::string& text, std::size_t at)
{
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0)
        ++at;
    return at;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// The position after the parenthesis that closes the one at `open`, or npos.
std::size_t afterParentheses(const std::string& text, std::size_t open)
{
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')' && --depth == 0)
            return i + 1;
    }
    return std::string::npos;
}

// What follows a parameter list at `at` opens a body: qualifiers, then the
// body or a constructor's initializer list.
bool opensBody(const std::string& text, std::size_t at)
{
    for (;;) {
        at = skipSpace(text, at);
        if (at >= text.size())
            return false;
        if (text[at] == '{')
            return true;
        if (text[at] == ':')
            return text.compare(at, 2, "::") != 0;
        bool qualifier = false;
        for (const char* word : {"const", "noexcept", "override", "final"}) {
            const std::size_t length = std::strlen(word);
            if (text.compare(at, length, word) == 0 &&
                (at + length == text.size() || !identifierChar(text[at + length]))) {
                at += length;
                qualifier = true;
                break;
            }
        }
        if (!qualifier)
            return false;
    }
}

// Whether `text` defines `name`: a function with its body (a member named
// Class::member, defined qualified or inside its class), a table, variable,
// class or struct with its initializer or body, or a macro. A declaration,
// a call or a mention in a comment is no definition.
bool definedIn(const std::string& text, const std::string& name)
{
    const auto split = name.rfind("::");
    const std::string base = split == std::string::npos ? name : name.substr(split + 2);
    std::string owner = split == std::string::npos ? "" : name.substr(0, split);
    if (const auto inner = owner.rfind("::"); inner != std::string::npos)
        owner.erase(0, inner + 2);
    if (!owner.empty() && text.find("class " + owner) == std::string::npos &&
        text.find("struct " + owner) == std::string::npos && text.find(owner + "::") == std::string::npos)
        return false;
    for (auto at = text.find(base); at != std::string::npos; at = text.find(base, at + 1)) {
        const std::size_t end = at + base.size();
        if ((at > 0 && identifierChar(text[at - 1])) || (end < text.size() && identifierChar(text[end])))
            continue;
        const auto newline = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
        const std::size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
        const std::string before = text.substr(lineStart, at - lineStart);
        const std::string lead = trimmed(before);
        if (lead.rfind("//", 0) == 0 || lead.rfind("*", 0) == 0 || lead.rfind("/*", 0) == 0)
            continue;
        if (lead == "#define")
            return true;
        if (before.size() >= 2 && before.compare(before.size() - 2, 2, "::") == 0) {
            std::size_t start = before.size() - 2;
            while (start > 0 && identifierChar(before[start - 1]))
                --start;
            if (before.substr(start, before.size() - 2 - start) != owner)
                continue;
        } else if (!before.empty() && (before.back() == '.' || before.back() == '>' || before.back() == '&')) {
            continue; // a member call, or an address taken
        }
        std::size_t next = skipSpace(text, end);
        if (next >= text.size())
            continue;
        if (text[next] == '(') {
            const std::size_t close = afterParentheses(text, next);
            if (close != std::string::npos && opensBody(text, close))
                return true;
            continue;
        }
        if (text[next] == '[') {
            next = text.find(']', next);
            if (next == std::string::npos)
                continue;
            next = skipSpace(text, next + 1);
        }
        const bool initialized =
            next < text.size() && (text[next] == '{' || (text[next] == '=' && text.compare(next, 2, "==") != 0));
        const std::string declared = trimmed(before.substr(
            0, before.size() - (before.size() >= 2 && before.compare(before.size() - 2, 2, "::") == 0 ? 2 : 0)));
        if (initialized && !declared.empty() && declared != "return" &&
            (identifierChar(declared.back()) || declared.back() == '>' || declared.back() == '*'))
            return true;
    }
    return false;
}

// One table row of the map that names things: its file (or folder) and the
// names of its third column.
struct MapRow {
    std::string file;
    std::vector<std::string> names;
};

// The backticked items of a table cell.
std::vector<std::string> backticked(const std::string& cell)
{
    std::vector<std::string> items;
    for (auto open = cell.find('`'); open != std::string::npos; open = cell.find('`', open + 1)) {
        const auto close = cell.find('`', open + 1);
        if (close == std::string::npos)
            break;
        items.push_back(cell.substr(open + 1, close - open - 1));
        open = close;
    }
    return items;
}

// The section of `document` under `heading` ("## ..."), up to the next one;
// empty when the map has no such section.
std::string section(const std::string& document, const std::string& heading)
{
    const std::string text = "\n" + document;
    const auto at = text.find("\n" + heading + "\n");
    if (at == std::string::npos)
        return "";
    const auto end = text.find("\n## ", at + 1);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The rows of the section's tables whose second cell is one backticked file
// or folder.
std::vector<MapRow> mapRows(const std::string& text)
{
    std::vector<MapRow> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("|", 0) != 0)
            continue;
        std::vector<std::string> cells;
        std::istringstream parts(line.substr(1));
        for (std::string cell; std::getline(parts, cell, '|');)
            cells.push_back(trimmed(cell));
        if (cells.size() < 3)
            continue;
        const std::vector<std::string> file = backticked(cells[1]);
        if (file.size() != 1 || cells[1] != "`" + file[0] + "`")
            continue;
        rows.push_back({file[0], backticked(cells[2])});
    }
    return rows;
}

const char* const kRoadHeading = "## The road of a request";
const char* const kRecipesHeading = "## Where the usual changes go";

// "what is wrong" for each file, folder or name of `rows` that does not
// exist under `root`.
std::vector<std::string> missingNames(const fs::path& root, const std::vector<MapRow>& rows)
{
    std::vector<std::string> missing;
    for (const MapRow& row : rows) {
        const fs::path path = root / row.file;
        const bool folder = !row.file.empty() && row.file.back() == '/';
        if (folder ? !fs::is_directory(path) : !fs::is_regular_file(path)) {
            missing.push_back(row.file + " does not exist");
            continue;
        }
        std::vector<std::string> texts;
        if (folder) {
            for (const auto& entry : fs::recursive_directory_iterator(path))
                if (entry.is_regular_file())
                    texts.push_back(readText(entry.path()));
        } else {
            texts.push_back(readText(path));
        }
        for (const std::string& name : row.names) {
            bool found = false;
            for (const std::string& text : texts)
                found = found || (name.find(' ') != std::string::npos ? text.find(name) != std::string::npos
                                                                      : definedIn(text, name));
            if (!found)
                missing.push_back(name + " is not defined in " + row.file);
        }
    }
    return missing;
}

// Every folder of platform/ under `root` that the layout block of `document`
// gives no line of its own ("  name/  what it holds").
std::vector<std::string> unlistedPlatformFolders(const fs::path& root, const std::string& document)
{
    std::set<std::string> listed;
    const std::string layout = section(document, "## Layout");
    std::istringstream lines(layout);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0)
            continue;
        std::istringstream words(line);
        std::string first;
        if (words >> first && first.size() > 1 && first.back() == '/')
            listed.insert(first.substr(0, first.size() - 1));
    }
    std::vector<std::string> unlisted;
    for (const auto& entry : fs::directory_iterator(root / "platform"))
        if (entry.is_directory() && !listed.count(entry.path().filename().string()))
            unlisted.push_back("platform/" + entry.path().filename().string());
    return unlisted;
}

TEST(LayoutMap, NamesOnlyFilesAndFunctionsThatExist)
{
    const std::string document = readText(fs::path(NX_SOURCE_DIR) / "docs" / "ARCHITECTURE.md");
    const std::vector<MapRow> road = mapRows(section(document, kRoadHeading));
    const std::vector<MapRow> recipes = mapRows(section(document, kRecipesHeading));
    // The road runs from the frame to the client's row and back; the
    // recipes cover an operation type, a package handler and a setting.
    EXPECT_GE(road.size(), 25u);
    EXPECT_GE(recipes.size(), 10u);
    std::vector<MapRow> rows = road;
    rows.insert(rows.end(), recipes.begin(), recipes.end());
    for (const std::string& missing : missingNames(NX_SOURCE_DIR, rows))
        ADD_FAILURE() << "docs/ARCHITECTURE.md: " << missing;
    for (const std::string& folder : unlistedPlatformFolders(NX_SOURCE_DIR, document))
        ADD_FAILURE() << "docs/ARCHITECTURE.md: the layout has no line for " << folder;
}

using LayoutMapRules = TempDirTest;

// The check names what it is for, on a map and a tree of its own.
TEST_F(LayoutMapRules, NameWhatDoesNotExist)
{
    const fs::path tree = m_dir;
    fs::create_directories(tree / "intake");
    fs::create_directories(tree / "platform" / "net");
    fs::create_directories(tree / "platform" / "mm");
    writeFile("intake/Road.cpp", "// handOff() {\n"
                                 "int handOff(int request);\n"
                                 "bool Road::take(int request) const\n{\n    if (handOff(request)) {\n"
                                 "        return other.pass(request);\n    }\n    return false;\n}\n"
                                 "const Row kRows[] = {\n    {1, &Road::take},\n};\n"
                                 "const char* sql = \"INSERT INTO APP_Client (name)\";\n");
    const std::string map = "## Layout\n```\nplatform/\n  net/   sessions\n```\n" + std::string(kRoadHeading) +
                            "\n\n| stop | file | function | what |\n|---|---|---|---|\n"
                            "| 1 | `intake/Road.cpp` | `Road::take`, `kRows`, `INSERT INTO APP_Client` | kept |\n"
                            "| 2 | `intake/Road.cpp` | `handOff`, `pass`, `Road::drop`, `Lane::take` | named |\n"
                            "| 3 | `intake/Gone.cpp` | `take` | gone |\n"
                            "| 4 | `intake/` | `Road::take`, `madeUp` | folder |\n"
                            "| 5 | `intake/Road.cpp` | `INSERT INTO APP_Gone` | text |\n";
    const std::vector<MapRow> rows = mapRows(section(map, kRoadHeading));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(missingNames(tree, rows), (std::vector<std::string>{
                                            "handOff is not defined in intake/Road.cpp",
                                            "pass is not defined in intake/Road.cpp",
                                            "Road::drop is not defined in intake/Road.cpp",
                                            "Lane::take is not defined in intake/Road.cpp",
                                            "intake/Gone.cpp does not exist",
                                            "madeUp is not defined in intake/",
                                            "INSERT INTO APP_Gone is not defined in intake/Road.cpp",
                                        }));
    EXPECT_EQ(unlistedPlatformFolders(tree, map), (std::vector<std::string>{"platform/mm"}));
    EXPECT_TRUE(mapRows(section("no map here", kRoadHeading)).empty());
}

// What counts as a definition, one case a row.
TEST(LayoutMap, DefinitionsAreToldFromDeclarationsAndCalls)
{
    struct Case {
        const char* text;
        const char* name;
        bool defined;
    };
    const Case cases[] = {
        {"int run(int a)\n{\n    return a;\n}\n", "run", true},
        {"extern \"C\" NX_EXPORT void Handler(Session* s, char* /*data*/)\n{\n}\n", "Handler", true},
        {"Worker::Worker(int a)\n    : m_a(a)\n{\n}\n", "Worker::Worker", true},
        {"class Row {\n    bool setName(const std::string& n) { return set(n); }\n};\n", "Row::setName", true},
        {"int Cache::size() const noexcept\n{\n    return 0;\n}\n", "Cache::size", true},
        {"const Entry kTable[] = {\n    {1},\n};\n", "kTable", true},
        {"const std::vector<Key> kKeys = {\n};\n", "kKeys", true},
        {"struct Settings {\n    int a = 1;\n};\n", "Settings", true},
        {"#define NX_ROWS(M) \\\n    M(a)\n", "NX_ROWS", true},
        {"int run(int a);\n", "run", false},
        {"void f()\n{\n    if (run(1)) {\n    }\n}\n", "run", false},
        {"void f()\n{\n    other.run(1);\n    ptr->run(2);\n}\n", "run", false},
        {"// run(int a) {\n", "run", false},
        {"int Other::run(int a)\n{\n}\n", "Worker::run", false},
        {"int Other::run(int a)\n{\n}\n", "run", false},
        {"int rerun(int a)\n{\n}\n", "run", false},
        {"class Settings;\nstruct Row {\n    Settings settings;\n};\n", "Settings", false},
        {"bool f()\n{\n    return kTable == nullptr;\n}\n", "kTable", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(definedIn(c.text, c.name), c.defined) << c.name << " in:\n" << c.text;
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

// ---- Opening comments --------------------------------------------------------

// The folders whose .cpp files must open with a word of what they hold.
const char* const kCommentedFolders[] = {"platform", "foundation", "application", "packages", "client",
                                         "intake",   "lifecycle",  "cluster",     "host",     "tools"};

// Whether the first non-blank line of `text` begins a comment.
bool opensWithComment(const std::string& text)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find_first_not_of(" \t\r");
        if (at == std::string::npos)
            continue;
        return line.compare(at, 2, "//") == 0 || line.compare(at, 2, "/*") == 0;
    }
    return false;
}

// The .cpp files of the library's folders under `root` that do not open
// with a comment, as paths relative to `root`, sorted.
std::vector<std::string> uncommentedSources(const fs::path& root)
{
    std::vector<std::string> uncommented;
    for (const char* folder : kCommentedFolders) {
        if (!fs::is_directory(root / folder))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder))
            if (entry.is_regular_file() && entry.path().extension() == ".cpp" &&
                !opensWithComment(readText(entry.path())))
                uncommented.push_back(fs::relative(entry.path(), root).generic_string());
    }
    std::sort(uncommented.begin(), uncommented.end());
    return uncommented;
}

TEST(LayoutComments, EveryLibrarySourceOpensWithWhatItHolds)
{
    for (const std::string& file : uncommentedSources(NX_SOURCE_DIR))
        ADD_FAILURE() << file << " does not open with a comment on what it holds";
}

using LayoutCommentsRules = TempDirTest;

// The check names what it is for, on a tree of its own.
TEST_F(LayoutCommentsRules, NameTheSourcesThatOpenWithoutAComment)
{
    const std::map<std::string, std::string> sources = {
        {"client/Line.cpp", "// The worker's steps.\n#include \"client/Line.h\"\n"},
        {"client/Block.cpp", "/* The worker's steps. */\n#include \"client/Block.h\"\n"},
        {"client/AfterBlank.cpp", "\n  \n// The worker's steps.\n#include \"client/AfterBlank.h\"\n"},
        {"client/Bare.cpp", "#include \"client/Bare.h\"\n"},
        {"client/Empty.cpp", ""},
        {"platform/net/Late.cpp", "#include \"platform/net/Late.h\"\n\n// The frames.\nint frame();\n"},
        {"host/nxhubd/Header.h", "#pragma once\n"},
        {"tests/unit/SomeTest.cpp", "#include <gtest/gtest.h>\n"},
        {"bench/bench_road.cpp", "#include \"bench/BenchDomain.h\"\n"},
    };
    for (const auto& [file, text] : sources) {
        fs::create_directories((fs::path(m_dir) / file).parent_path());
        writeFile(file, text);
    }
    EXPECT_EQ(uncommentedSources(m_dir),
              (std::vector<std::string>{"client/Bare.cpp", "client/Empty.cpp", "platform/net/Late.cpp"}));
}

} // namespace
