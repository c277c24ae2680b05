#pragma once
// A domain database per test with the platform set up for logins: the SDK
// library is found in the build directory, logs go to a temp directory, a
// domain key is loaded and password hashes are cheap. Every secret a test
// makes is remembered, and at the end no log file may contain one of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/log/EvDebug.h"
#include "platform/log/EvLocText.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/security/NXPassword.h"
#include "platform/security/NXPasswordHash.h"
#include "platform/security/NXSecurityStore.h"
#include "support/NXConfigurationGuard.h"
#include "support/NXDBTestSupport.h"
#include "support/NxLogFile.h"

class NXSecurityTest : public NXDBTest {
protected:
    void SetUp() override
    {
        m_configuration = std::make_unique<NXConfigurationGuard>();
        m_hubnodeName = NXCache::GetHubnodeName();
        m_hubnodeClientName = NXCache::GetHubnodeClientName();
        NXDBTest::SetUp();
        m_logDir = m_dir + "/log";
        m_fallbackDir = m_dir + "/fallback";
        std::filesystem::create_directories(m_logDir);
        std::filesystem::create_directories(m_fallbackDir);
        loadConfiguration();
        std::string error;
        ASSERT_TRUE(EvLoadMessageCatalogue(NX_SOURCE_DIR "/data/messages.tsv", error)) << error;
        ASSERT_EQ(NXPassword::CreateKeyFileIfMissing(m_dir + "/domain.key", error), NXPW_E_NONE) << error;
        ASSERT_EQ(NXPassword::LoadKeyFile(m_dir + "/domain.key", error), NXPW_E_NONE) << error;
        NXKelLog::SetFallbackDirectory(m_fallbackDir);
        NXPI_Focus::setFocus("Instance001");
        EvDebug::Configure(m_logDir, 3);
        NXSetPasswordHashIterations(1000);
        NXInstallManager::RegisterSubsystem();
        Common::RegisterSubsystem();
    }

    // Writes and loads this test's configuration: the instance, base and log
    // directory, this Hubnode's host name and domain, with `platform` added
    // to [Platform], `hubnode` to [Hubnode] and `more` (whole sections)
    // after them.
    void loadConfiguration(const std::string& platform = "", const std::string& hubnode = "",
                           const std::string& more = "")
    {
        const std::string config = m_dir + "/hub.conf";
        std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" NX_BINARY_DIR "\nsLogDirectory="
                              << m_logDir << "\n"
                              << platform << "[Hubnode]\nsHostName=hub.example\nnOrbisId=2\n"
                              << hubnode << more;
        std::string error;
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    }
    // The [Session] section of a test whose clients are test peers: sessions
    // to clients opened within 5 seconds, answered within `answerSeconds`,
    // plain TCP to loopback when `plain`.
    static std::string clientSessions(int answerSeconds, bool plain = true)
    {
        return "[Session]\nnClientConnectTimeoutSeconds=5\nnClientAnswerTimeoutSeconds=" +
               std::to_string(answerSeconds) + "\nnPlainClientSessions=" + (plain ? "1" : "0") + "\n";
    }
    // The catalogue rows of the file-system package (1) on Windows and on
    // any system: its application type 33, which has subclients.
    void addFileSystemCatalogue()
    {
        exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (33, 'Has Subclients', '1');"
             "INSERT OR IGNORE INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) "
             "VALUES (1, 0, 33), (1, 1, 33)");
    }

    void TearDown() override
    {
        expectNoSecretInLogs();
        EvDebug::Configure("", 1);
        NXKelLog::SetFallbackDirectory("");
        NXPassword::UnloadKey();
        NXSetPasswordHashIterations(0);
        // What the requests of the test made the process keep goes too.
        NXPI_Focus::setFocus("");
        NXCache::ForgetOrbisId();
        NXCache::SetHubnodeName(m_hubnodeName);
        NXCache::SetHubnodeClientName(m_hubnodeClientName);
        NXDBTest::TearDown();
        // The configurations the test loaded go with it.
        m_configuration.reset();
    }

    // Loads a configuration like the fixture's with another Hubnode section.
    void configure(const std::string& hubnodeSection)
    {
        const std::string config = m_dir + "/other.conf";
        std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" NX_BINARY_DIR "\nsLogDirectory="
                              << m_logDir << "\n[Hubnode]\n"
                              << hubnodeSection;
        std::string error;
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    }

    // A user with a login password; the password is remembered as a secret.
    int createUser(const std::string& login, const std::string& password, const std::string& domain = "",
                   bool enabled = true, const std::string& email = "")
    {
        NXSecurityUser user;
        user.login = login;
        user.domainName = domain;
        user.email = email;
        user.enabled = enabled;
        int id = 0;
        EXPECT_EQ(NXSecurityCreateUser(user, password.c_str(), id, nullptr), NXDB_OK) << login;
        m_secrets.push_back(password);
        return id;
    }

    std::string issueToken(int userId, long long lifetime = 3600)
    {
        std::string token;
        EXPECT_EQ(NXSecurityIssueSessionToken(userId, lifetime, token, nullptr), NXDB_OK);
        m_secrets.push_back(token);
        return token;
    }

    // The stored (encrypted) form of a password, as a request carries it.
    std::string stored(const std::string& plain)
    {
        std::string out;
        EXPECT_EQ(UtilEncrypt(plain.c_str(), out), 0);
        m_secrets.push_back(out);
        return out;
    }

    void grant(int userId, int capability, int entityType, int entityId)
    {
        exec("INSERT INTO SEC_UserCapability (userId, capability, entityType, entityId) VALUES (" +
             std::to_string(userId) + ", " + std::to_string(capability) + ", " + std::to_string(entityType) + ", " +
             std::to_string(entityId) + ")");
    }

    // Reloads the configuration with another OEM id.
    void setOemId(int oemId)
    {
        const std::string config = m_dir + "/hub.conf";
        std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" NX_BINARY_DIR "\nsLogDirectory="
                              << m_logDir << "\n[Hubnode]\nsHostName=hub.example\nnOrbisId=2\nnOemId=" << oemId << "\n";
        std::string error;
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    }

    void setParam(const std::string& name, const std::string& value)
    {
        exec("INSERT OR REPLACE INTO APP_GlobalParam (name, value) VALUES ('" + name + "', '" + value + "')");
    }

    // The lines of the log file `name` so far.
    std::vector<std::string> logLines(const std::string& name = "NxInstallMgr.log")
    {
        return nxLogLines(m_logDir + "/" + name);
    }

    // Everything the library logged so far.
    std::string logs()
    {
        EvDebug::FlushAll();
        std::string all;
        for (const std::string& dir : {m_logDir, m_fallbackDir})
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
                std::ifstream in(entry.path(), std::ios::binary);
                all.append(std::istreambuf_iterator<char>(in), {});
            }
        return all;
    }

    void expectNoSecretInLogs()
    {
        EvDebug::FlushAll();
        std::size_t files = 0;
        for (const std::string& dir : {m_logDir, m_fallbackDir}) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
                if (!entry.is_regular_file())
                    continue;
                ++files;
                std::ifstream in(entry.path(), std::ios::binary);
                const std::string content{std::istreambuf_iterator<char>(in), {}};
                for (const std::string& secret : m_secrets)
                    EXPECT_EQ(content.find(secret), std::string::npos)
                        << "a secret is in " << entry.path() << ": " << secret;
            }
        }
        if (m_expectLogs) {
            EXPECT_GT(files, 0u) << "the test wrote no log file to look into";
        }
    }

    std::unique_ptr<NXConfigurationGuard> m_configuration;
    std::string m_hubnodeName;
    std::string m_hubnodeClientName;
    std::string m_logDir;
    std::string m_fallbackDir;
    std::vector<std::string> m_secrets;
    bool m_expectLogs = false;
};
