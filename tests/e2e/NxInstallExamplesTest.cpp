// The example requests of data/examples/ sent to nxhubd as an operator
// reads them in the README, from the top of a clone (here: the test's
// directory, with the service's files under var/): register a client with a
// password of the installer's choosing, read its configuration with that
// password, list the clients as a user, de-configure and uninstall it. The
// password the installer chose is the client's credential for send, query
// and upload alike; a failed login, a wrong credential, an uninstalled
// client, a refused package and the answers of the queries are said in
// plain words.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/NxHubE2ESupport.h"

namespace {

// The password that the example registration chooses for its client.
constexpr const char* kChosenPassword = "choose-a-long-password";

class NxInstallExamplesTest : public NxHubE2ETest {
protected:
    // A remote login goes through the SDK library, built beside the tests.
    // The tests read the refusal lines of requests with no checked identity
    // that follow a registration from the same address within a minute,
    // which the log's caps would leave out: the caps are opened wide.
    std::string platformSettings() const override
    {
        return "sBaseHome = " NX_BINARY_DIR
               "\nnMaxRefusedLogLinesPerAddress = 1000000\nnMaxRefusedLogLines = 1000000\n";
    }

    void SetUp() override
    {
        NxHubE2ETest::SetUp();
        rememberPlain(kChosenPassword);
        m_readmeTcp = " --server localhost:" + std::to_string(m_hub->port) + " --ca-file var/certs/domain-ca.pem";
    }

    static std::string example(const std::string& name) { return NX_SOURCE_DIR "/data/examples/" + name; }

    // nxinstall run from the top of the "clone", as the README's lines are.
    ToolRun here(const std::string& arguments) { return runNxInstallIn(m_dir, m_dir, arguments); }
    ToolRun sendExample(const std::string& name, const std::string& extra = "")
    {
        return here("send " + example(name) + m_readmeTcp + extra);
    }

    // Registers the example's client over TLS; the stored form of its
    // password that the answer carries.
    std::string registerExampleClient()
    {
        ToolRun registered = sendExample("register-client-with-password.xml");
        EXPECT_EQ(registered.exitCode, 0) << registered.out << registered.err;
        const std::string storedForm = nxAttributeOf(registered.out, "password");
        EXPECT_EQ(storedForm.rfind("{NXPW3}", 0), 0u) << registered.out;
        remember(storedForm);
        EXPECT_EQ(plainOf(storedForm), kChosenPassword);
        return storedForm;
    }

    // The example request `name` with its client's password replaced.
    std::string exampleWithPassword(const std::string& name, const std::string& password)
    {
        std::string xml = slurpFile(example(name));
        const std::string chosen = std::string("{NXPLAIN}") + kChosenPassword;
        xml.replace(xml.find(chosen), chosen.size(), password);
        return writeFile("changed-" + name, xml);
    }

    // The example request `name` about client `client` in place of the
    // example's client.
    std::string exampleFor(const std::string& name, const std::string& client)
    {
        std::string xml = slurpFile(example(name));
        for (std::size_t at = 0; (at = xml.find("remote-client", at)) != std::string::npos; at += client.size())
            xml.replace(at, 13, client);
        return writeFile(client + "-" + name, xml);
    }

    std::string m_readmeTcp; // --server localhost:PORT --ca-file var/certs/domain-ca.pem
};

TEST_F(NxInstallExamplesTest, EachExampleRequestIsSentAsTheReadmeSays)
{
    ToolRun declared = here("send " + example("install-new-client.xml") + " --socket var/socket/nxhub.sock");
    EXPECT_EQ(declared.exitCode, 0) << declared.out << declared.err;
    registerExampleClient();

    ToolRun read = sendExample("read-client-configuration.xml");
    EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
    EXPECT_NE(read.out.find("clientName=\"remote-client\""), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("<jobResultsDir path=\"C:\\Program Files\\NX\\JobResults\">"), std::string::npos)
        << read.out;

    ToolRun listed = sendExample("list-clients.xml", " --user admin --password-file var/admin.password");
    EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    for (const char* client : {"hubnode", "new-client", "remote-client"}) {
        EXPECT_NE(listed.out.find(std::string("clientName=\"") + client + "\""), std::string::npos) << client << "\n"
                                                                                                    << listed.out;
    }

    ToolRun deconfigured = sendExample("deconfigure-client.xml");
    EXPECT_EQ(deconfigured.exitCode, 0) << deconfigured.out << deconfigured.err;
    ToolRun uninstalled = sendExample("uninstall-client.xml");
    EXPECT_EQ(uninstalled.exitCode, 0) << uninstalled.out << uninstalled.err;
    EXPECT_EQ(text("SELECT deleted FROM APP_Client WHERE name = 'remote-client'"), "1");
}

TEST_F(NxInstallExamplesTest, TheChosenPasswordIsTheClientsCredentialForSendQueryAndUpload)
{
    const std::string storedForm = registerExampleClient();
    const std::string chosenFile = writeFile("client.password", std::string(kChosenPassword) + "\n");
    const std::string storedFile = writeFile("client.stored", storedForm + "\n");

    // A send: the example read carries the chosen password.
    ToolRun read = sendExample("read-client-configuration.xml");
    EXPECT_EQ(read.exitCode, 0) << read.out << read.err;

    // An upload, with the chosen password and with the stored form.
    for (const auto& [file, name] : {std::pair{chosenFile, "by-chosen.txt"}, std::pair{storedFile, "by-stored.txt"}}) {
        SCOPED_TRACE(name);
        ToolRun uploaded = here("upload " + writeFile("report.txt", "report") + " --name " + name +
                                " --client remote-client --client-password-file " + file + m_readmeTcp);
        EXPECT_EQ(uploaded.exitCode, 0) << uploaded.err;
        EXPECT_EQ(slurpFile(var(std::string("upload/") + name)), "report");
    }

    // A query that needs the client's credential.
    ToolRun renamed = here("query rename-host --client remote-client --host renamed.example --client-password-file " +
                           chosenFile + m_readmeTcp);
    EXPECT_EQ(renamed.exitCode, 0) << renamed.out << renamed.err;
    EXPECT_EQ(text("SELECT net_hostname FROM APP_Client WHERE name = 'remote-client'"), "renamed.example");

    // A wrong credential is said as such, for an upload and a send.
    const std::string wrongFile = writeFile("wrong.password", "not-the-password\n");
    ToolRun refusedUpload = here("upload " + writeFile("other.txt", "other") +
                                 " --client remote-client --client-password-file " + wrongFile + m_readmeTcp);
    EXPECT_EQ(refusedUpload.exitCode, 1);
    EXPECT_NE(refusedUpload.err.find("wrong credential for client remote-client"), std::string::npos)
        << refusedUpload.err;
    const std::string log = slurpFile(var("log/NxInstallMgr.log"));
    EXPECT_NE(log.find("is refused: wrong credential for client remote-client"), std::string::npos);
    EXPECT_EQ(log.find("NXNetFileTransfer.cpp"), std::string::npos);
    ToolRun refusedRead =
        here("send " + exampleWithPassword("read-client-configuration.xml", "{NXPLAIN}not-the-password") + m_readmeTcp);
    EXPECT_EQ(refusedRead.exitCode, 1);
    EXPECT_NE(refusedRead.out.find("errorCode=\"67109513\" errorString=\"wrong credential for client remote-client\""),
              std::string::npos)
        << refusedRead.out;
}

TEST_F(NxInstallExamplesTest, AnUninstalledClientIsNamedSoOnlyToWhoProvesItsCredential)
{
    registerExampleClient();
    ToolRun uninstalled = sendExample("uninstall-client.xml");
    ASSERT_EQ(uninstalled.exitCode, 0) << uninstalled.out << uninstalled.err;

    const std::string wrongCredential =
        "errorCode=\"67109513\" errorString=\"wrong credential for client remote-client\"";
    const struct {
        const char* what;
        std::string file;
        std::string says;
    } cases[] = {
        {"its credential", example("read-client-configuration.xml"),
         "errorCode=\"67109513\" errorString=\"Client remote-client is uninstalled on this Hubnode"},
        {"a wrong credential", exampleWithPassword("read-client-configuration.xml", "{NXPLAIN}not-the-password"),
         wrongCredential},
        {"no credential", exampleWithPassword("read-client-configuration.xml", ""), wrongCredential},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToolRun read = here("send " + c.file + m_readmeTcp);
        EXPECT_EQ(read.exitCode, 1) << read.err;
        EXPECT_NE(read.out.find(c.says), std::string::npos) << read.out;
    }
    // A client that was never recorded: the same answer as a wrong
    // credential.
    std::string unknown = slurpFile(example("read-client-configuration.xml"));
    for (std::size_t at; (at = unknown.find("remote-client")) != std::string::npos;)
        unknown.replace(at, 13, "never-client");
    ToolRun read = here("send " + writeFile("unknown.xml", unknown) + m_readmeTcp);
    EXPECT_EQ(read.exitCode, 1);
    EXPECT_NE(read.out.find("errorString=\"wrong credential for client never-client\""), std::string::npos) << read.out;
}

// A read, de-configure or uninstall of a client that is uninstalled or was
// never recorded: the operator (a user who logs in, or the local socket) is
// told which is the case, the client with its credential that it is
// uninstalled, and a requester that proves nothing still gets one answer.
TEST_F(NxInstallExamplesTest, EachAnswerAboutAClientThatIsNotThereSaysWhatIsTheCase)
{
    registerExampleClient();
    ToolRun uninstalled = sendExample("uninstall-client.xml");
    ASSERT_EQ(uninstalled.exitCode, 0) << uninstalled.out << uninstalled.err;

    const std::string asAdmin = " --user admin --password-file var/admin.password" + m_readmeTcp;
    const std::string onSocket = " --socket var/socket/nxhub.sock";
    const struct {
        const char* requester;
        std::string options;
        std::string client;
        std::string says;
    } cases[] = {
        {"the operator as a user", asAdmin, "remote-client", "client remote-client is uninstalled on this Hubnode"},
        {"the operator as a user", asAdmin, "ghost-client", "no client ghost-client is recorded on this Hubnode"},
        {"the operator on the local socket", onSocket, "remote-client",
         "client remote-client is uninstalled on this Hubnode"},
        {"the operator on the local socket", onSocket, "ghost-client",
         "no client ghost-client is recorded on this Hubnode"},
        {"the client", m_readmeTcp, "remote-client",
         "Client remote-client is uninstalled on this Hubnode: install it again before it is read, changed or "
         "uninstalled. (error 0x4000289, text 0x4000398)"},
        {"the client", m_readmeTcp, "ghost-client",
         "wrong credential for client ghost-client (error 0x4000289, text 0x4000397)"},
    };
    for (const char* operation : {"read-client-configuration.xml", "deconfigure-client.xml", "uninstall-client.xml"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(operation) + ", " + c.requester + ", " + c.client);
            ToolRun sent = here("send " + exampleFor(operation, c.client) + c.options);
            EXPECT_EQ(sent.exitCode, 1) << sent.out << sent.err;
            EXPECT_EQ(sent.err.find('\n'), sent.err.size() - 1) << "one line: " << sent.err;
            EXPECT_NE(sent.err.find(c.says), std::string::npos) << sent.err;
        }
    }
    // The operator's read is the blank configuration such a read returns:
    // the answer stays, and the line says what it is.
    ToolRun read = here("send " + exampleFor("read-client-configuration.xml", "ghost-client") + onSocket);
    EXPECT_NE(read.out.find("clientId=\"0\""), std::string::npos) << read.out;
    EXPECT_NE(read.err.find("the answer is the blank configuration that a read of such a client gets"),
              std::string::npos)
        << read.err;
    EXPECT_EQ(text("SELECT deleted FROM APP_Client WHERE name = 'remote-client'"), "1");

    // An uninstalled client's credential uploads nothing, and is told why
    // as its read is; the log says what the answer says, without places in
    // the source.
    const std::string chosenFile = writeFile("client.password", std::string(kChosenPassword) + "\n");
    ToolRun upload = here("upload " + writeFile("late.txt", "late") +
                          " --client remote-client --client-password-file " + chosenFile + m_readmeTcp);
    EXPECT_EQ(upload.exitCode, 1);
    EXPECT_NE(upload.err.find("Client remote-client is uninstalled on this Hubnode: install it again"),
              std::string::npos)
        << upload.err;
    EXPECT_FALSE(std::filesystem::exists(var("upload/late.txt")));
    const std::string log = slurpFile(var("log/NxInstallMgr.log"));
    EXPECT_NE(log.find("is refused: Client remote-client is uninstalled on this Hubnode"), std::string::npos);
    EXPECT_EQ(log.find(".cpp:"), std::string::npos);

    // Installed again, the client uploads with the credential that its
    // re-install's answer gives.
    const std::string storedForm = registerExampleClient();
    const std::string storedFile = writeFile("client.stored", storedForm + "\n");
    ToolRun again = here("upload " + writeFile("again.txt", "again") +
                         " --client remote-client --client-password-file " + storedFile + m_readmeTcp);
    EXPECT_EQ(again.exitCode, 0) << again.err;
}

TEST_F(NxInstallExamplesTest, SendLogsAUserInWithUserAndPasswordFile)
{
    const std::string list = writeFile("list.xml", "<NXInstallManager_ClientSetup operationType=\"15\"/>");
    const struct {
        const char* what;
        std::string file;
        std::string password;
        int exitCode;
        std::string says; // on stderr; empty: nothing
    } cases[] = {
        {"the right password", list, "var/admin.password", 0, ""},
        {"the right password over the example's login block", example("list-clients.xml"), "var/admin.password", 0, ""},
        {"a wrong password", list, writeFile("wrong.password", "not-the-password\n"), 1, "login failed for user admin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToolRun sent = here("send " + c.file + " --user admin --password-file " + c.password + m_readmeTcp);
        EXPECT_EQ(sent.exitCode, c.exitCode) << sent.out << sent.err;
        if (c.says.empty()) {
            EXPECT_EQ(sent.err, "");
            EXPECT_NE(sent.out.find("clientName=\"hubnode\""), std::string::npos) << sent.out;
        } else {
            EXPECT_NE(sent.err.find(c.says), std::string::npos) << sent.err;
        }
    }
    // Without --user the login block of the file is sent as it is: its
    // placeholder password fails the same way.
    ToolRun placeholder = sendExample("list-clients.xml");
    EXPECT_EQ(placeholder.exitCode, 1);
    EXPECT_NE(placeholder.err.find("login failed for user admin"), std::string::npos) << placeholder.err;
}

TEST_F(NxInstallExamplesTest, AnswersSayWhatTheyMeanInPlainWords)
{
    registerExampleClient();
    std::string unknownPackage = slurpFile(example("install-new-client.xml"));
    unknownPackage.replace(unknownPackage.find("packageId=\"1\""), 13, "packageId=\"9999\"");
    const std::string unknownPackageFile = writeFile("unknown-package.xml", unknownPackage);
    std::string profilePackage = slurpFile(example("install-new-client.xml"));
    profilePackage.replace(profilePackage.find("packageId=\"1\""), 13, "packageId=\"251\"");
    const std::string profilePackageFile = writeFile("profile-package.xml", profilePackage);
    std::string unmappedPackage = slurpFile(example("install-new-client.xml"));
    unmappedPackage.replace(unmappedPackage.find("packageId=\"1\""), 13, "packageId=\"801\"");
    const std::string unmappedPackageFile = writeFile("unmapped-package.xml", unmappedPackage);
    std::string loopback = slurpFile(example("register-client-with-password.xml"));
    loopback.replace(loopback.find("hostName=\"remote-client.example\""), 32, "hostName=\"LOCALHOST.\"");
    for (std::size_t at; (at = loopback.find("remote-client")) != std::string::npos;)
        loopback.replace(at, 13, "loop-client");
    const std::string loopbackFile = writeFile("loopback.xml", loopback);
    const std::string local = " --socket var/socket/nxhub.sock";
    std::string secure = slurpFile(example("register-client-with-password.xml"));
    for (std::size_t at; (at = secure.find("remote-client")) != std::string::npos;)
        secure.replace(at, 13, "secure-client");
    const std::string secureFile = writeFile("secure-client.xml", secure);
    const struct {
        const char* what;
        std::string sql; // run first; empty: none
        std::string arguments;
        int exitCode;
        std::string out; // a part of the output; empty: not looked at
        std::string err; // a part of stderr; empty: none
    } cases[] = {
        {"a package that is not in the catalogue is named as unknown, with one code in hexadecimal", "",
         "send " + unknownPackageFile + local, 1,
         "errorString=\"Package 9999 is not known: the package catalogue of this Hubnode has no package of that id.\"",
         "the request failed: client new-client: Package 9999 is not known: the package catalogue of this Hubnode "
         "has no package of that id. (error 0x4000275, text 0x40005a4)\n"},
        {"the code of the answer has its message id beside it", "", "send " + unknownPackageFile + local, 1,
         "<!-- NXInstallManager_ClientSetup/clients[1]/error/errorCode 67109493: message 0x4000275 of the message "
         "catalogue -->",
         "has no package of that id. (error 0x4000275, text 0x40005a4)\n"},
        {"a package without the package-map row its install needs names the code and the text's message", "",
         "send " + unmappedPackageFile + local, 1, "",
         "its catalogue has no package-map row for it. (error 0x40002b5, text 0x40005c0)\n"},
        {"a package whose install profile is not named is named", "", "send " + profilePackageFile + local, 1, "",
         "Content Indexing Server needs an install profile: the request names none."},
        {"a rename by the host name of no client names the host", "",
         "query rename-client --client newname --host nowhere.example" + local, 1, "",
         "the query failed: No client on host nowhere.example is recorded on this Hubnode.\n"},
        {"a new client on a host name that leads back to the Hubnode", "", "send " + loopbackFile + m_readmeTcp, 1, "",
         "Client loop-client cannot be installed on host LOCALHOST: that is the host name of this Hubnode"},
        {"jobs that do not run", "", "query job-status --client remote-client" + local, 0,
         "/status absent: no job runs for the client -->", ""},
        {"jobs that do not run, requested ones included", "", "query job-running --client remote-client" + local, 0,
         "/status absent: no job runs for the client -->", ""},
        {"the database mode", "", "query db-mode" + local, 0,
         "/status absent: the domain database is not in customer mode -->", ""},
        {"the install history", "", "query fresh-install --client remote-client --release 100" + local, 0,
         ": the release id the client was installed with (0: none recorded) -->", ""},
        {"a new client under secure agent install",
         "INSERT INTO APP_GlobalParam (name, value) VALUES ('UseSecureAgentInstall', '1')",
         "send " + secureFile + m_readmeTcp, 1,
         "errorString=\"Secure agent install is on: the request for client secure-client needs a login of a user "
         "with the right, a valid authcode or a push-install job that lists the client.\"",
         "(error 0x4000288, text 0x4000399)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.sql.empty()) {
            ASSERT_TRUE(exec(c.sql));
        }
        ToolRun run = here(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        if (!c.out.empty()) {
            EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        }
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        }
    }
    // The log names the client and the reason, and the refusal's line both
    // codes.
    const std::string log = slurpFile(var("log/NxInstallMgr.log"));
    EXPECT_NE(log.find("its catalogue has no package-map row for it. (error 0x40002b5, text 0x40005c0)"),
              std::string::npos);
    EXPECT_NE(log.find("Unable to get user ID for client [secure-client]: secure agent install is on and the "
                       "request brings no login, authcode or push-install job"),
              std::string::npos);
}

} // namespace
