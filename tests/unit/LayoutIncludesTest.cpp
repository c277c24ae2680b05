// The source folders include each other in one direction only: platform <-
// foundation (with the table records of include/) <- application <- packages
// <- client <- intake, with lifecycle/ and cluster/ beside intake. A call
// that goes up (the package factory reaching the handler classes) goes
// through a declared function, never through an include; this test reads
// every source's quoted includes and names each one that goes up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(LayoutIncludes, NoFolderIncludesAFolderAboveIt)
{
    const std::vector<std::string> library = {"platform", "foundation", "application", "packages", "client"};
    // The folders each folder may include from.
    std::map<std::string, std::set<std::string>> allowed;
    allowed["platform"] = {"platform"};
    std::set<std::string> below = {"platform", "include"};
    for (std::size_t i = 1; i < library.size(); ++i) {
        below.insert(library[i]);
        allowed[library[i]] = below;
    }
    for (const char* top : {"intake", "lifecycle", "cluster"}) {
        allowed[top] = below;
        allowed[top].insert({"intake", "lifecycle", "cluster"});
    }

    const std::set<std::string> known = {"platform", "foundation", "include", "application", "packages",
                                         "client",   "intake",     "lifecycle", "cluster"};
    std::size_t files = 0;
    for (const auto& [folder, folders] : allowed) {
        const fs::path root = fs::path(NX_SOURCE_DIR) / folder;
        if (!fs::exists(root))
            continue;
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
                const std::string path = line.substr(at + directive.size());
                const std::string top = path.substr(0, path.find('/'));
                if (path.find('/') == std::string::npos || !known.count(top))
                    continue;
                EXPECT_TRUE(folders.count(top)) << fs::relative(entry.path(), NX_SOURCE_DIR).string()
                                                << " includes " << path.substr(0, path.find('"'));
            }
        }
    }
    EXPECT_GT(files, 100u);
}

} // namespace
