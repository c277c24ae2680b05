// The host loads the library with dlopen and finds its entry points by name;
// the library must export exactly the intended list and nothing more.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "include/NXInstallManagerApi.h"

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

// The entries the host looks up by name answer through pointers of the
// exported-API header's types.
TEST(LibraryExports, HostLookupsGiveWorkingEntriesOfTheHeadersTypes)
{
    void* handle = dlopen(NX_INSTALLMGR_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto lookup = [handle](const char* name) { return dlsym(handle, name); };

    auto format = NX_API_ENTRY(lookup, GetPhysicalNodeNameFormatted);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format("alpha"), "alpha_Node");
    EXPECT_EQ(format("alpha_Node"), "alpha_Node");

    auto convert = NX_API_ENTRY(lookup, ConvertStringToClientSetup);
    ASSERT_NE(convert, nullptr);
    std::string error;
    EXPECT_EQ(convert("<NXInstallManager_ClientSetup/>", nullptr, error), -1);
    EXPECT_EQ(error, "Invalid input given.");

    EXPECT_NE(NX_API_ENTRY(lookup, CleanUpVMToPMMapForHN), nullptr);
    EXPECT_NE(NX_API_ENTRY(lookup, DecommissionNodes), nullptr);
    dlclose(handle);
}
