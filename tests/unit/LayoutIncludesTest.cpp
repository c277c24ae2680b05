// The source folders include each other as the architecture lays them out:
// - one direction for the library: platform <- foundation (with the records
//   and the exported-API header of include/) <- application <- packages <-
//   client <- intake, lifecycle and cluster; the platform includes nothing
//   of the library;
// - intake/, lifecycle/ and cluster/ stand beside each other: none includes
//   another's files; they reach each other's entries through the
//   exported-API header (include/NXInstallManagerApi.h), and protocol
//   constants come from platform/net;
// - host/ and tools/ include the platform, their own files and the
//   exported-API header, nothing else of the library.
// The package factory reaching the handler classes goes through a function
// declared in application/ and defined in packages/, never through an
// include. This test reads every source's quoted includes and names each
// one that breaks these rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/TempDirTest.h"

namespace {

namespace fs = std::filesystem;

const std::string kApiHeader = "include/NXInstallManagerApi.h";

// The folders each checked folder may include from.
std::map<std::string, std::set<std::string>> allowedFolders()
{
    std::map<std::string, std::set<std::string>> allowed;
    allowed["platform"] = {"platform"};
    allowed["include"] = {"platform", "include", "foundation"};
    std::set<std::string> below = {"platform", "include", "foundation"};
    for (const char* folder : {"foundation", "application", "packages", "client"}) {
        below.insert(folder);
        allowed[folder] = below;
    }
    for (const char* beside : {"intake", "lifecycle", "cluster"}) {
        allowed[beside] = below;
        allowed[beside].insert(beside);
    }
    allowed["host"] = {"platform", "host"};
    allowed["tools"] = {"platform", "tools"};
    return allowed;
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

} // namespace
