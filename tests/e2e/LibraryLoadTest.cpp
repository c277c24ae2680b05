// The host loads the library with dlopen, as a process loads a plug-in
// library. A program that links neither the library nor the platform loads it
// and calls an entry point: the platform, loaded with it, must fit in what the
// loader grants a library loaded after the start (its per-thread data
// included). Loading it alone starts no thread (the program counts them)
// and writes nothing where it runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "include/NXInstallManagerApi.h"
#include "support/NxInstallToolRun.h"
#include "support/TempDirTest.h"

namespace {

class LibraryLoadTest : public TempDirTest {};

TEST_F(LibraryLoadTest, APlainProcessLoadsTheLibraryAndCallsAnEntryPoint)
{
    std::string out = m_dir + "/stdout", err = m_dir + "/stderr";
    // Run in an empty directory that is also its home.
    const std::string here = m_dir + "/run";
    std::filesystem::create_directories(here);
    std::string command =
        "cd " + here + " && HOME=" + here + " " + NX_LOAD_LIBRARY_PROBE + " >" + out + " 2>" + err + " </dev/null";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << slurpFile(err);
    EXPECT_EQ(WEXITSTATUS(status), 0) << slurpFile(err);
    EXPECT_NE(slurpFile(out).find("called NXEncryptPassword"), std::string::npos) << slurpFile(out);
    EXPECT_TRUE(std::filesystem::is_empty(here)) << "the load wrote into the directory it ran in";
}

} // namespace
