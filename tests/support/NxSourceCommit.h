#pragma once
// The commit of the source tree the tests were built from, as git gives its
// short form (what the programs' --version names), or "unknown" when the
// tree is no git clone.
#include <cstdio>
#include <string>

inline std::string nxSourceCommit()
{
    std::string out;
    if (FILE* git = ::popen("git -C '" NX_SOURCE_DIR "' rev-parse --short HEAD 2>/dev/null", "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, git))
            out += buffer;
        if (::pclose(git) != 0)
            out.clear();
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out.empty() ? "unknown" : out;
}
