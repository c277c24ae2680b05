// nxhubd deployed as an operator deploys it: logins on the configuration that
// a first start writes (the login library found beside the service's own
// libraries), a failed login answered alike for an unknown user and a wrong
// password, a start without the login library that says so, the
// administrator's password chosen with a stored secret that nxhubd makes, and
// an installed copy that serves with its build and source trees out of reach.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/NxHubProcess.h"
#include "support/NxHubdConfigFileTest.h"
#include "support/NxInstallToolRun.h"
#include "support/TempDirTest.h"

namespace {

namespace fs = std::filesystem;

class NxHubdDeploymentTest : public NxHubdConfigFileTest {
protected:
    // Starts it and waits until it listens; sets m_tcp for nxinstall.
    std::unique_ptr<NxHubProcess> serve(const std::vector<std::string>& extra = {})
    {
        auto hub = start(extra);
        EXPECT_TRUE(hub->waitListening()) << hub->out() << hub->err();
        m_tcp = " --server 127.0.0.1:" + std::to_string(hub->port) + " --ca-file " + var("certs/domain-ca.pem") +
                " --timeout 120";
        return hub;
    }
    static void stop(NxHubProcess& hub)
    {
        hub.signal(SIGTERM);
        EXPECT_EQ(hub.waitExit(), std::optional<int>(0)) << hub.err();
    }
    // A domain made by a first start on a configuration that sets only a
    // free port (and `more`).
    void makeDomain(const std::string& more = "")
    {
        fs::create_directories(var(""));
        std::ofstream(config()) << "[Network]\nnTcpPort = 0\n" << more;
        auto hub = serve({"--init"});
        stop(*hub);
    }
    ToolRun nxinstall(const std::string& arguments) { return runNxInstall(m_dir, arguments); }
    // `user` with the password in the file `passwordFile`, over TLS.
    std::string login(const std::string& user, const std::string& passwordFile) const
    {
        return " --user " + user + " --password-file " + passwordFile + m_tcp;
    }

    std::string m_tcp;
};

TEST_F(NxHubdDeploymentTest, LoginsWorkOnTheWrittenConfigurationAndAFailedOneIsSaidAlike)
{
    // The first start writes the configuration; the default port may be held
    // by another process, and the domain is made either way.
    fs::create_directories(var(""));
    {
        auto first = start({"--init"});
        if (first->waitListening())
            stop(*first);
        else
            EXPECT_EQ(first->waitExit(), std::optional<int>(1));
    }
    std::string written = slurpFile(config());
    ASSERT_NE(written.find("\n; sBaseHome =\n"), std::string::npos) << "the login library's place is not set";
    const std::string port = "\nnTcpPort = 8410\n";
    ASSERT_NE(written.find(port), std::string::npos);
    written.replace(written.find(port), port.size(), "\nnTcpPort = 0\n");
    std::ofstream(config()) << written;

    auto hub = serve();
    EXPECT_EQ(hub->err(), "") << "the login library is found";
    const std::string report = writeFile("report.txt", "a report\n");
    const std::string wrong = writeFile("wrong.password", "not-the-password\n");

    // The administrator logs in with the generated password.
    ToolRun uploaded = nxinstall("upload " + report + login("admin", var("admin.password")));
    EXPECT_EQ(uploaded.exitCode, 0) << uploaded.err;
    EXPECT_TRUE(fs::exists(var("upload/report.txt")));
    ToolRun queried = nxinstall("query version" + login("admin", var("admin.password")));
    EXPECT_EQ(queried.exitCode, 0) << queried.err;

    // An unknown user and a wrong password get the same answer, for a query
    // that needs no login as for an upload.
    const struct {
        const char* name;
        std::string user, passwordFile;
    } failures[] = {{"wrong password", "admin", wrong}, {"unknown user", "nobody", var("admin.password")}};
    for (const auto& f : failures) {
        for (const std::string& command : {std::string("query version"), "upload " + report + " --name again.txt"}) {
            SCOPED_TRACE(std::string(f.name) + ": " + command);
            ToolRun refused = nxinstall(command + login(f.user, f.passwordFile));
            EXPECT_NE(refused.exitCode, 0) << refused.out;
            EXPECT_NE(refused.err.find("login failed for user " + f.user + "\n"), std::string::npos) << refused.err;
            EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << "one line: " << refused.err;
        }
    }
    EXPECT_FALSE(fs::exists(var("upload/again.txt")));
    stop(*hub);
}

TEST_F(NxHubdDeploymentTest, AStartWithoutTheLoginLibrarySaysSoAndLoginsAreRefused)
{
    const std::string nowhere = m_dir + "/nolibs";
    fs::create_directories(nowhere);
    makeDomain("[Platform]\nsBaseHome = " + nowhere + "\n");
    auto hub = serve();
    const std::string says =
        "logins are not available on this Hubnode: cannot load the login library " + nowhere + "/libYsdkApi.so";
    const std::string err = hub->err();
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_NE(err.find("nxhubd: warning: " + says), std::string::npos) << err;
    EXPECT_NE(slurpFile(var("log/nxhubd.log")).find(says), std::string::npos);

    ToolRun refused = nxinstall("query version" + login("admin", var("admin.password")));
    EXPECT_EQ(refused.exitCode, 1) << refused.out;
    EXPECT_NE(refused.err.find("logins are not available on this Hubnode"), std::string::npos) << refused.err;
    stop(*hub);
}

TEST_F(NxHubdDeploymentTest, AStoredSecretOfTheNewCommandIsTheAdministratorsPassword)
{
    const std::string secret = writeFile("chosen.password", "chosen-secret-1\n");
    const std::string storeSecret = NX_BINARY_DIR "/nxhubd --config " + config() + " --store-secret";
    // Without a domain there is no key to store it under.
    fs::create_directories(var(""));
    ToolRun noDomain = runCommand(m_dir, storeSecret, secret);
    EXPECT_EQ(noDomain.exitCode, 1);
    EXPECT_NE(noDomain.err.find("the configuration " + config() + " is missing"), std::string::npos) << noDomain.err;

    makeDomain();
    ToolRun empty = runCommand(m_dir, storeSecret);
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.err, "nxhubd: no secret on stdin\n");
    ToolRun stored = runCommand(m_dir, storeSecret, secret);
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_EQ(stored.out.rfind("{NXPW", 0), 0u) << stored.out;
    EXPECT_EQ(stored.out.find("chosen-secret-1"), std::string::npos);
    EXPECT_EQ(stored.out.find('\n'), stored.out.size() - 1);

    // Set after the first start, it becomes the administrator's password;
    // the generated one's file goes, with a line.
    const std::string generatedCopy = writeFile("generated.password", slurpFile(var("admin.password")));
    std::ofstream(config(), std::ios::app) << "[Security]\npAdminPassword = " << stored.out;
    auto hub = serve();
    EXPECT_NE(hub->out().find("Set the password of the administrator account 'admin' from pAdminPassword"),
              std::string::npos)
        << hub->out() << hub->err();
    EXPECT_NE(hub->out().find("Removed " + var("admin.password") + ": the password in it no longer logs in"),
              std::string::npos)
        << hub->out();
    EXPECT_FALSE(fs::exists(var("admin.password")));
    ToolRun chosen = nxinstall("query version" + login("admin", secret));
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    ToolRun generated = nxinstall("query version" + login("admin", generatedCopy));
    EXPECT_NE(generated.err.find("login failed for user admin"), std::string::npos) << generated.err;
    stop(*hub);
}

TEST_F(NxHubdDeploymentTest, AnInstalledCopyServesWithTheBuildAndSourceTreesOutOfReach)
{
    const std::string prefix = m_dir + "/prefix";
    ToolRun installed = runCommand(m_dir, NX_CMAKE_COMMAND " --install '" NX_BINARY_DIR "' --prefix '" + prefix + "'");
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    for (const char* file :
         {"bin/nxhubd", "bin/nxinstall", "lib/libnxplatform.so", "lib/libNxInstallMgr.so", "lib/libYsdkApi.so",
          "share/nxinstallmgr/schema/0001_domain.sql", "share/nxinstallmgr/seed", "share/nxinstallmgr/catalogue",
          "share/nxinstallmgr/messages.tsv", "share/nxinstallmgr/examples/install-new-client.xml"})
        EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;

    // The README's systemd unit is a valid unit with the installed paths.
    if (fs::exists("/usr/bin/systemd-analyze")) {
        const std::string readme = slurpFile(NX_SOURCE_DIR "/README.md");
        const std::string last = "WantedBy=multi-user.target\n";
        const std::size_t begin = readme.find("    [Unit]\n");
        const std::size_t end = readme.find(last, begin);
        ASSERT_NE(end, std::string::npos) << "the README shows a unit";
        std::string unit;
        std::istringstream lines(readme.substr(begin, end + last.size() - begin));
        for (std::string line; std::getline(lines, line);)
            unit += (line.rfind("    ", 0) == 0 ? line.substr(4) : line) + "\n";
        for (std::size_t at; (at = unit.find("/opt/nxhub/")) != std::string::npos;)
            unit.replace(at, 11, prefix + "/");
        ToolRun verified = runCommand(m_dir, "/usr/bin/systemd-analyze verify " + writeFile("nxhubd.service", unit));
        EXPECT_EQ(verified.exitCode, 0) << unit << verified.out << verified.err;
    }

    // Each installed program runs in a mount namespace of its own where the
    // build tree and the source tree are empty directories.
    const std::string hide =
        "mount -t tmpfs tmpfs " NX_BINARY_DIR " && mount -t tmpfs tmpfs " NX_SOURCE_DIR " && exec \"$0\" \"$@\"";
    fs::create_directories(var(""));
    std::ofstream(config()) << "[Network]\nnTcpPort = 0\n";
    NxHubProcess hub({"-m", "--propagation", "private", "/bin/sh", "-c", hide, prefix + "/bin/nxhubd", "--config",
                      config(), "--init"},
                     m_dir + "/installed.err", "", {}, "/usr/bin/unshare");
    ASSERT_TRUE(hub.waitListening()) << hub.out() << hub.err();
    EXPECT_EQ(hub.err(), "") << "the installed copy finds its libraries and data";
    EXPECT_NE(hub.out().find("Loaded the product catalogue " + prefix + "/share/nxinstallmgr/catalogue"),
              std::string::npos)
        << hub.out();

    ToolRun sent = runCommand(m_dir, "/usr/bin/unshare -m --propagation private /bin/sh -c '" + hide + "' " + prefix +
                                         "/bin/nxinstall send " + prefix +
                                         "/share/nxinstallmgr/examples/install-new-client.xml --socket " +
                                         var("socket/nxhub.sock") + " --timeout 120");
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_NE(sent.out.find("errorCode=\"0\""), std::string::npos) << sent.out;
    stop(hub);
}

} // namespace
