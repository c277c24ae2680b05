// nxhubd on an existing domain as an operator meets it after editing the
// configuration: mistyped directory keys, an address that is not the
// host's, `--check` before a (re)start, `--init` over a domain, and a second
// service started on a domain that is served already.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/NxHubProcess.h"
#include "support/NxHubdConfigFileTest.h"
#include "support/NxInstallToolRun.h"
#include "support/TempDirTest.h"

namespace {

namespace fs = std::filesystem;

class NxHubdCheckTest : public NxHubdConfigFileTest {
protected:
    std::unique_ptr<NxHubProcess> serve(const std::vector<std::string>& extra = {})
    {
        auto hub = start(extra);
        EXPECT_TRUE(hub->waitListening()) << hub->out() << hub->err();
        return hub;
    }
    static void stop(NxHubProcess& hub)
    {
        hub.signal(SIGTERM);
        EXPECT_EQ(hub.waitExit(), std::optional<int>(0)) << hub.err();
    }
    // The domain of a first start on a configuration that sets a free port.
    void makeDomain()
    {
        fs::create_directories(var(""));
        std::ofstream(config()) << kBase;
        auto hub = serve({"--init"});
        stop(*hub);
    }
    ToolRun check() { return runCommand(m_dir, NX_BINARY_DIR "/nxhubd --config " + config() + " --check"); }

    // Every file under var/ but the configuration (which the test writes)
    // with its size and change time: what a check must leave as it is.
    std::string listing() const
    {
        std::string out;
        for (const auto& entry : fs::recursive_directory_iterator(var(""))) {
            if (entry.path() == config())
                continue;
            out += entry.path().string();
            if (entry.is_regular_file())
                out += " " + std::to_string(entry.file_size()) + " " +
                       std::to_string(entry.last_write_time().time_since_epoch().count());
            out += "\n";
        }
        return out;
    }

    static constexpr const char* kBase = "[Network]\nnTcpPort = 0\n";
};

// The domain certificate as the database holds it.
std::string domainCertificate(const std::string& database)
{
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT orbisCertificate FROM APP_OrbisCertificate WHERE orbisId = 2", -1,
                               &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

TEST_F(NxHubdCheckTest, AMistypedDirectoryIsMadeWithAWarningAndAnAddressNotOursGetsNoCertificate)
{
    makeDomain();
    const std::vector<std::string> keys = {"sLogDirectory", "sRunDirectory", "sUploadDirectory", "sPreImageDirectory",
                                           "sCertificateDirectory"};
    std::string typos = "[Platform]\n";
    for (const std::string& key : keys)
        typos += key + " = typo-" + key + "\n";
    std::ofstream(config()) << kBase << typos;

    // The check says what a start would make, and makes nothing.
    const std::string before = listing();
    ToolRun checked = check();
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(listing(), before);

    auto hub = serve();
    const std::string err = hub->err();
    int line = 4;
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const std::string says = key + " of [Platform] at " + config() + ":" + std::to_string(line++) + " names " +
                                 var("typo-" + key) + ", which did not exist: it is made now";
        EXPECT_NE(err.find("nxhubd: warning: " + says), std::string::npos) << err;
        EXPECT_NE(checked.err.find(key + " of [Platform] at "), std::string::npos) << checked.err;
        EXPECT_TRUE(fs::is_directory(var("typo-" + key)));
    }
    stop(*hub);

    // An address that is not this host's is refused before the domain
    // certificate is issued anew for it.
    std::ofstream(config()) << kBase << "sTcpAddress = 192.0.2.1\n";
    const std::string certificate = domainCertificate(var("hub.db"));
    ASSERT_FALSE(certificate.empty());
    auto refused = start();
    EXPECT_EQ(refused->waitExit(), std::optional<int>(1));
    EXPECT_NE(refused->err().find("cannot listen on 192.0.2.1:0"), std::string::npos) << refused->err();
    EXPECT_NE(refused->err().find("sTcpAddress (" + config() + ":3)"), std::string::npos) << refused->err();
    EXPECT_EQ(refused->out().find("did not name"), std::string::npos) << refused->out();
    EXPECT_EQ(domainCertificate(var("hub.db")), certificate);
}

TEST_F(NxHubdCheckTest, CheckSaysWhatItFoundOrWhatIsWrongAndWritesNothing)
{
    makeDomain();
    const std::string before = listing();
    ToolRun good = check();
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.err, "");
    EXPECT_NE(good.out.find("the domain database " + var("hub.db")), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("the configuration " + config() + " is good\n"), std::string::npos) << good.out;
    EXPECT_EQ(good.out.find("being served"), std::string::npos) << good.out;

    const struct {
        const char* name;
        std::string more;
        std::string says;
    } bad[] = {
        {"a number that is not one", "nIdleTimeout = soon\n", config() + ":3"},
        {"a mistyped schema directory", "[Host]\nsSchemaDirectory = " + m_dir + "/none\n",
         "cannot use the schema directory " + m_dir + "/none (sSchemaDirectory of [Host] at " + config() + ":4)"},
        {"a library that is not one", "[Host]\nsLibrary = " + config() + "\n",
         "cannot load the library " + config() + " (sLibrary of [Host] at " + config() + ":4)"},
        {"an address not ours", "sTcpAddress = 192.0.2.1\n", "cannot listen on 192.0.2.1:0"},
        {"a mistyped database", "[Database]\nsInstance = hub.bd\n", "sInstance of [Database] at " + config() + ":4"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        std::ofstream(config()) << kBase << b.more;
        ToolRun wrong = check();
        EXPECT_EQ(wrong.exitCode, 1) << wrong.out;
        EXPECT_NE(wrong.err.find(b.says), std::string::npos) << wrong.err;
        EXPECT_NE(wrong.err.find("cannot start a service"), std::string::npos) << wrong.err;
        EXPECT_EQ(wrong.err.find(".cpp"), std::string::npos) << "no source file: " << wrong.err;
    }
    std::ofstream(config()) << kBase;
    EXPECT_EQ(listing(), before) << "a check writes nothing";
}

TEST_F(NxHubdCheckTest, AServedDomainIsSaidToACheckToInitAndToASecondService)
{
    makeDomain();
    // --init over the domain makes nothing and says so.
    auto hub = serve({"--init"});
    EXPECT_NE(hub->out().find("--init made nothing: the domain of " + var("domain.key") + " is here already"),
              std::string::npos)
        << hub->out();

    ToolRun checked = check();
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_NE(checked.out.find("the domain is being served now by another nxhubd"), std::string::npos) << checked.out;

    auto second = start();
    EXPECT_EQ(second->waitExit(), std::optional<int>(1));
    const std::string err = second->err();
    EXPECT_NE(err.find("this domain is served already by another nxhubd"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_TRUE(hub->running());
    stop(*hub);

    // Once it stopped, the domain is free again.
    auto third = serve();
    stop(*third);
}

} // namespace
