#pragma once
// The commit of the source tree the tests were built from, as git gives its
// short form, with "-dirty" when tracked files of the tree differ from it
// (what the programs' --version names, by the rule of
// scripts/build-commit.cmake), or "unknown" when the tree is no git clone.
#include <cstdio>
#include <string>

namespace nxsourcecommit {

// What `command` prints, its line ends dropped; whether it exited 0.
inline bool run(const char* command, std::string& out)
{
    out.clear();
    FILE* pipe = ::popen(command, "r");
    if (!pipe)
        return false;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    const bool exited0 = ::pclose(pipe) == 0;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return exited0;
}

} // namespace nxsourcecommit

inline std::string nxSourceCommit()
{
    std::string head;
    if (!nxsourcecommit::run("git -C '" NX_SOURCE_DIR "' rev-parse --short HEAD 2>/dev/null", head) || head.empty())
        return "unknown";
    // As the build asks it: without optional locks, untracked files left out;
    // a tree git cannot tell about is not clean.
    std::string changes;
    const bool told = nxsourcecommit::run(
        "git -C '" NX_SOURCE_DIR "' --no-optional-locks status --porcelain --untracked-files=no 2>/dev/null", changes);
    return told && changes.empty() ? head : head + "-dirty";
}
