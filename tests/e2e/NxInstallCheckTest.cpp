// `nxinstall check FILE` on good and bad request files: the built tool is run
// as a person would run it.
#include <gtest/gtest.h>

#include <vector>

#include "support/NxInstallToolRun.h"
#include "support/NxSourceCommit.h"
#include "support/TempDirTest.h"

namespace {

// Judges the nxinstall tool from outside, by the exit code, output text and error text that each
// ToolRun carries back. A test writes its input files into its temporary directory, passes one
// argument string to run() and compares the three results. Three outcomes are kept apart: exit 0
// with the result in out, where check may still put warnings in err; exit 1 for a request file
// that is refused; exit 2 for a command line that is refused. Both refusals leave out empty and
// put a single line in err, so a script can rely on either. No service is started for these tests.
class NxInstallCheckTest : public TempDirTest {
protected:
    // The arguments travel as one string, so a test joins words and paths with blanks itself; an
    // empty string stands for a call without a command.
    ToolRun run(const std::string& arguments) { return runNxInstall(m_dir, arguments); }
};

// Works in two passes: the fixture is checked against the expected text, then the printed result
// is fed back in as a file of its own.
TEST_F(NxInstallCheckTest, GoodFileIsPrintedBackInNormalForm)
{
    ToolRun result = run("check " NX_FIXTURES_DIR "/messages/install_request.xml");
    // An unknown attribute is only a warning, so the exit code stays 0 although err is not empty.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The one attribute the schema does not know is kept, and named.
    EXPECT_EQ(result.err, "nxinstall: " NX_FIXTURES_DIR "/messages/install_request.xml: warning: "
                          "NXInstallManager_ClientSetup: unknown attribute 'installerBuild'\n");
    // Schema order, one element a line, unknown attributes kept, the
    // multi-line value written with its line ends as references.
    EXPECT_EQ(result.out.rfind("<NXInstallManager_ClientSetup requestType=\"1\" localeId=\"0\" operationType=\"0\" "
                               "hubnodeName=\"hub01\" requestFlags=\"16777216\" installerBuild=\"11.0.0.80\">\n"
                               "  <clientAuthentication>\n",
                               0),
              0u)
        << result.out;
    // XML turns a literal line end inside an attribute value into a space when it is read. Only
    // the reference &#10; keeps the three settings on separate lines through a second read.
    EXPECT_NE(result.out.find("rolesManagerProperties=\"role=backup&#10;schedule=nightly&#10;retention=30\""),
              std::string::npos);
    // The normal form is itself a good file and prints back unchanged.
    std::string normal = writeFile("normal.xml", result.out);
    // The second run shows that the normal form is stable: were order, indentation or escaping to
    // change on each pass, the two outputs would differ.
    ToolRun again = run("check " + normal);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, result.out);
}

// The two <clients> siblings are there for the numbering: places count from 1 and carry an index
// where a name repeats, giving clients[1] and clients[2], while the single clientInfo and client
// below the first have none.
TEST_F(NxInstallCheckTest, WhatTheSchemaDoesNotKnowIsWarnedAboutByItsPlace)
{
    // A misspelt operation type would run an install (the type left out is
    // 0): each unknown name is a warning that says where it stands.
    const std::string path =
        writeFile("typo.xml", "<NXInstallManager_ClientSetup operationTyp=\"2\" jobId=\"4\">"
                              "<clients><clientInfo><client nxdPrt=\"8400\"><clientEntity clientName=\"a\"/>"
                              "</client></clientInfo></clients>"
                              "<clients><clientInfo/><componentz/></clients></NXInstallManager_ClientSetup>");
    ToolRun result = run("check " + path);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("operationTyp=\"2\""), std::string::npos) << "kept: " << result.out;
    // All three warnings start with the same file and root element. The comparison is for the
    // whole of err, so it also fixes their order, which is that of the document, and rules out a
    // fourth.
    const std::string prefix = "nxinstall: " + path + ": warning: NXInstallManager_ClientSetup";
    // A near miss of a known name says which one it misses.
    EXPECT_EQ(result.err,
              prefix + ": 'operationTyp' is not an attribute of the request: did you mean 'operationType'?\n" + prefix +
                  "/clients[1]/clientInfo/client: 'nxdPrt' is not an attribute of the request: did you "
                  "mean 'nxdPort'?\n" +
                  prefix + "/clients[2]: unknown element <componentz>\n");
}

// Each case breaks one thing, and its fragment in says must appear in the message, so a file
// refused for another reason fails the case.
TEST_F(NxInstallCheckTest, BadFilesGetOneClearLineAndAFailingExit)
{
    struct Case {
        const char* name;
        // The files are written while the table is being built, so all of them exist before the
        // first run; missing.xml is named but not written.
        std::string path;
        const char* says;
    } cases[] = {
        {"not XML", writeFile("text.xml", "this is not a request\n"), "not well-formed XML"},
        {"truncated", writeFile("cut.xml", "<NXInstallManager_ClientSetup jobId=\"1\"><clients>"),
         "not well-formed XML"},
        {"wrong top element", writeFile("top.xml", "<App_Client/>"), "top element is <App_Client>"},
        {"doctype",
         writeFile("dtd.xml", "<!DOCTYPE a [<!ENTITY x SYSTEM \"/etc/passwd\">]>"
                              "<NXInstallManager_ClientSetup hubnodeName=\"&x;\"/>"),
         "<!DOCTYPE"},
        {"too large", writeFile("big.xml", std::string(17u << 20, ' ')), "over the limit"},
        {"missing file", m_dir + "/missing.xml", "No such file"},
        {"directory", m_dir, "Is a directory"},
        {"bad value", writeFile("value.xml", "<NXInstallManager_ClientSetup jobId=\"one\"/>"), "jobId"},
        {"wide element",
         writeFile("wide.xml",
                   [] {
                       std::string text = "<NXInstallManager_ClientSetup";
                       // The counter gives every attribute its own name. A repeated name would
                       // make the file malformed XML, and the refusal would then not come from the
                       // attribute limit. The text stays below 1 MB, far from the 17 MiB of the
                       // "too large" case.
                       for (int i = 0; i < 80000; ++i)
                           text += " a" + std::to_string(i) + "=\"v\"";
                       return text + "/>";
                   }()),
         "more than 1000 attributes"},
        {"long run of empty elements",
         writeFile("run.xml",
                   [] {
                       std::string text = "<NXInstallManager_ClientSetup>";
                       // 400000 elements of 10 characters make about 4 MB, again well under the
                       // size of the "too large" file, so the number of elements is what counts
                       // here.
                       for (int i = 0; i < 400000; ++i)
                           text += "<clients/>";
                       return text + "</NXInstallManager_ClientSetup>";
                   }()),
         // (over the element limit or the memory one read may take)
         "more "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun result = run("check " + c.path);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        // This must stop the test before the next check: for an empty err, find gives npos and
        // size() - 1 wraps round to the same value, so the one-line check would pass.
        ASSERT_FALSE(result.err.empty());
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(result.err.rfind("nxinstall: " + c.path + ": ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}

TEST_F(NxInstallCheckTest, HelpListsEveryCommandQueryKindAndOption)
{
    ToolRun help = run("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    for (const char* shown :
         {"check FILE", "send FILE", "query KIND", "upload FILE", "version", "db-mode", "install-location",
          "os --client NAME", "job-status --client NAME [--app-type ID]", "job-running --client NAME [--app-type ID]",
          "fresh-install --client NAME --release ID", "client-names --host NAME",
          "rename-host --client NAME --host NAME", "rename-client --client NAME --host NAME", "--password-file FILE",
          "--token-file FILE", "--ca-file FILE", "--version"})
        EXPECT_NE(help.out.find(shown), std::string::npos) << shown << "\n" << help.out;
    // The CA file says its default, the one the service writes.
    const std::size_t caFile = help.out.find("--ca-file FILE");
    // The search is cut to the entry of --ca-file, up to the next line that begins an option, so
    // the path cannot be found under another option. If no option follows, the count is larger
    // than the rest and substr runs to the end.
    EXPECT_NE(help.out.substr(caFile, help.out.find("\n  --", caFile) - caFile).find("var/certs/domain-ca.pem"),
              std::string::npos)
        << help.out;

    // A command's help: its options only, exit 0.
    const struct {
        const char* command;
        std::vector<const char*> shows;
        // Options that belong to other commands; finding one here means the help of this command
        // lists too much.
        std::vector<const char*> hides;
    } commands[] = {
        {"check", {"usage: nxinstall check FILE"}, {"--server", "--timeout", "--ca-file"}},
        {"send",
         {"usage: nxinstall send FILE", "--server HOST:PORT", "--ca-file FILE", "--timeout SECONDS", "--user NAME",
          "--password-file FILE", "--token-file FILE",
          // The table of the common operations, with their examples.
          "operationType  requestType", "\n  2              1            read a client's configuration",
          "\n  15             none         list the clients: a user (list-clients.xml)"},
         {"--name", "--client-password-file"}},
        {"query", {"usage: nxinstall query KIND", "rename-client --client NAME", "--user NAME"}, {"--name NAME"}},
        {"upload", {"usage: nxinstall upload FILE", "--token-file FILE", "--name NAME"}, {"--release"}},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        // No FILE or KIND is given, which alone would be a usage error with exit 2; --help has to
        // be honoured before the operands are counted.
        ToolRun result = run(std::string(c.command) + " --help");
        EXPECT_EQ(result.exitCode, 0);
        for (const char* shown : c.shows)
            EXPECT_NE(result.out.find(shown), std::string::npos) << shown << "\n" << result.out;
        for (const char* hidden : c.hides)
            EXPECT_EQ(result.out.find(hidden), std::string::npos) << hidden << "\n" << result.out;
    }
    ToolRun version = run("--version");
    EXPECT_EQ(version.exitCode, 0);
    // Compared whole, so the tool and this test must be built with the same version and agree on
    // the commit.
    EXPECT_EQ(version.out, "nxinstall " NX_VERSION " (commit " + nxSourceCommit() + ")\n");
}

TEST_F(NxInstallCheckTest, AUsageErrorIsOneLineThatPointsToTheHelp)
{
    // A file that exists, used as the FILE of the upload case, so that the missing half of the
    // option pair is the only thing wrong there.
    const std::string password = writeFile("admin.password", "secret\n");
    const struct {
        std::string arguments;
        std::string says;
    } cases[] = {
        {"", "no command given (see 'nxinstall --help')"},
        {"frobnicate x", "unknown command 'frobnicate' (see 'nxinstall --help')"},
        {"check", "check takes one FILE (see 'nxinstall check --help')"},
        {"check a.xml --server 127.0.0.1:1", "--server is not an option of check"},
        {"query", "query takes one KIND"},
        {"query teapot", "unknown query kind 'teapot'"},
        {"query os", "query os needs --client"},
        {"query fresh-install --client a --release x", "--release takes a positive number, not 'x'"},
        {"query rename-host --client a --host b --user admin",
         "--user goes with either --password-file or --token-file"},
        {"check a.xml --ca-file ca.pem", "--ca-file is not an option of check"},
        {"upload " + password + " --client a", "--client and --client-password-file go together"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        ToolRun result = run(c.arguments);
        // Exit 2 rather than 1 also shows the order of work: a.xml is not written by this test,
        // yet the cases naming it complain about the option and not about a missing file.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("nxinstall: ", 0), 0u) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        // Asked of every case, since most fragments in says leave the hint out. The open end lets
        // it match both the general help and that of one command.
        EXPECT_NE(result.err.find("(see 'nxinstall "), std::string::npos) << result.err;
    }
}

} // namespace
