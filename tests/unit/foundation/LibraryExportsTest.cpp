// The host loads the library with dlopen and finds its entry points by name;
// the library must export exactly the intended list and nothing more.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> intendedExports()
{
    std::set<std::string> names;
    std::ifstream in(NX_FIXTURES_DIR "/intended_exports.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        names.insert(line);
    }
    return names;
}

// Defined dynamic symbols of the shared library, as the dynamic linker sees
// them.
std::set<std::string> exportedSymbols(const std::string& library)
{
    std::set<std::string> names;
    std::string cmd = "nm -D --defined-only --format=posix '" + library + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return names;
    char buf[4096];
    while (fgets(buf, sizeof buf, pipe)) {
        std::istringstream line(buf);
        std::string name, type;
        line >> name >> type;
        // The sanitizer build adds its own marker symbols beside globals.
        if (!name.empty() && name.rfind("__odr_asan", 0) != 0 && name.rfind("__asan", 0) != 0)
            names.insert(name);
    }
    pclose(pipe);
    return names;
}

} // namespace

TEST(LibraryExports, DynamicSymbolsEqualIntendedList)
{
    auto intended = intendedExports();
    ASSERT_FALSE(intended.empty());
    EXPECT_EQ(exportedSymbols(NX_INSTALLMGR_LIB), intended);
}

TEST(LibraryExports, DlopenFindsPermFlagWith0755)
{
    void* handle = dlopen(NX_INSTALLMGR_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto* flag = static_cast<int*>(dlsym(handle, "permFlag"));
    ASSERT_NE(flag, nullptr) << dlerror();
    EXPECT_EQ(*flag, 0755);
    dlclose(handle);
}
