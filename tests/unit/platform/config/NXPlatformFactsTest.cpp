/*
 * Checks what the NXPI classes report about the platform once a configuration is loaded. Each test
 * writes a small hub.conf into its own directory, loads it through NXPlatformInfo and then asks
 * the static getters, so the load has to come first. The tests cover settings that are given,
 * settings that are left out or unusable, and an instance name set in code over the configured
 * one.
 */
#include "platform/config/NXPlatformFacts.h"

#include "platform/config/NXPlatformInfo.h"
#include "support/NXConfigurationGuard.h"
#include "unit/platform/PlatformTestDir.h"

#include <gtest/gtest.h>

namespace {

// A failed assertion here leaves only this function: the calling test goes on and reads whatever
// configuration is then in force.
void load(const PlatformTestDir& dir, const std::string& content)
{
    std::string error;
    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(dir.write("hub.conf", content), error)) << error;
}

TEST(PlatformFacts, ComeFromTheConfiguration)
{
    NXConfigurationGuard configuration;
    PlatformTestDir dir;
    load(dir, "[Platform]\nsInstance = Instance001\nsBaseHome = /opt/nx/Base\nsInstallDirectory = /opt/nx\n"
              "[Hubnode]\nsClientName = hub1\nsHostName = hub1.example.net\nnOrbisId = 2\n");
    EXPECT_EQ(NXPI_Focus::getFocus(), "Instance001");
    EXPECT_EQ(NXPI_PlatformBase::getBaseHomeDirectory(), "/opt/nx/Base");
    EXPECT_EQ(NXPI_PlatformBase::getPelorusDirectory(), "/opt/nx");
    EXPECT_EQ(NXPI_PlatformBase::getHubnodeHostClientName(), "hub1");
    EXPECT_EQ(NXPI_PlatformBase::getHubnodeHostHostName(), "hub1.example.net");
    // The getters are static, so calls through an object give the same answers as calls through
    // the class.
    NXPI_HubnodeHost host;
    EXPECT_EQ(host.getOrbisId(), 2);
    EXPECT_EQ(host.getHubnodeHostClientName(), "hub1");
    EXPECT_EQ(host.getPelorusDirectory(), "/opt/nx");
}

TEST(PlatformFacts, AreEmptyWhenNotConfigured)
{
    NXConfigurationGuard configuration;
    PlatformTestDir dir;
    load(dir, "[Hubnode]\nnOrbisId = 99999999999\n");
    EXPECT_EQ(NXPI_Focus::getFocus(), "");
    // The run-time libraries are looked for beside the platform's own.
    EXPECT_EQ(NXPI_PlatformBase::getBaseHomeDirectory(), NX_BINARY_DIR);
    EXPECT_EQ(NXPI_PlatformBase::getLibraryDirectory(), NX_BINARY_DIR);
    EXPECT_EQ(NXPI_PlatformBase::getPelorusDirectory(), "");
    EXPECT_EQ(NXPI_PlatformBase::getHubnodeHostClientName(), "");
    EXPECT_EQ(NXPI_PlatformBase::getHubnodeHostHostName(), "");
    // An id beyond the range of an int is no id.
    EXPECT_EQ(NXPI_HubnodeHost::getOrbisId(), 0);
}

TEST(PlatformFacts, SetFocusOverridesTheConfiguredInstanceUntilCleared)
{
    NXConfigurationGuard configuration;
    PlatformTestDir dir;
    load(dir, "[Platform]\nsInstance = Instance001\n");
    NXPI_Focus::setFocus("Instance002");
    EXPECT_EQ(NXPI_Focus::getFocus(), "Instance002");
    // An empty name is not stored as the focus: it ends the override, and the configured
    // Instance001 shows through again.
    NXPI_Focus::setFocus("");
    EXPECT_EQ(NXPI_Focus::getFocus(), "Instance001");
}

} // namespace
