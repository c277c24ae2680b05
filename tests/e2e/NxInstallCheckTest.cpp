// `nxinstall check FILE` on good and bad request files: the built tool is run
// as a person would run it.
#include <gtest/gtest.h>

#include "support/NxInstallToolRun.h"
#include "support/TempDirTest.h"

namespace {

class NxInstallCheckTest : public TempDirTest {
protected:
    ToolRun run(const std::string& arguments) { return runNxInstall(m_dir, arguments); }
};

TEST_F(NxInstallCheckTest, GoodFileIsPrintedBackInNormalForm)
{
    ToolRun result = run("check " NX_FIXTURES_DIR "/messages/install_request.xml");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Schema order, one element a line, unknown attributes kept, the
    // multi-line value written with its line ends as references.
    EXPECT_EQ(result.out.rfind("<NXInstallManager_ClientSetup requestType=\"1\" localeId=\"0\" operationType=\"0\" "
                               "hubnodeName=\"hub01\" requestFlags=\"16777216\" installerBuild=\"11.0.0.80\">\n"
                               "  <clientAuthentication>\n",
                               0),
              0u)
        << result.out;
    EXPECT_NE(result.out.find("rolesManagerProperties=\"role=backup&#10;schedule=nightly&#10;retention=30\""),
              std::string::npos);
    // The normal form is itself a good file and prints back unchanged.
    std::string normal = writeFile("normal.xml", result.out);
    ToolRun again = run("check " + normal);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, result.out);
}

TEST_F(NxInstallCheckTest, BadFilesGetOneClearLineAndAFailingExit)
{
    struct Case {
        const char* name;
        std::string path;
        const char* says;
    } cases[] = {
        {"not XML", writeFile("text.xml", "this is not a request\n"), "not well-formed XML"},
        {"truncated", writeFile("cut.xml", "<NXInstallManager_ClientSetup jobId=\"1\"><clients>"),
         "not well-formed XML"},
        {"wrong top element", writeFile("top.xml", "<App_Client/>"), "top element is <App_Client>"},
        {"doctype", writeFile("dtd.xml", "<!DOCTYPE a [<!ENTITY x SYSTEM \"/etc/passwd\">]>"
                                         "<NXInstallManager_ClientSetup hubnodeName=\"&x;\"/>"),
         "<!DOCTYPE"},
        {"too large", writeFile("big.xml", std::string(17u << 20, ' ')), "over the limit"},
        {"missing file", m_dir + "/missing.xml", "No such file"},
        {"directory", m_dir, "Is a directory"},
        {"bad value", writeFile("value.xml", "<NXInstallManager_ClientSetup jobId=\"one\"/>"), "jobId"},
        {"wide element", writeFile("wide.xml", [] {
             std::string text = "<NXInstallManager_ClientSetup";
             for (int i = 0; i < 80000; ++i)
                 text += " a" + std::to_string(i) + "=\"v\"";
             return text + "/>";
         }()),
         "more than 1000 attributes"},
        {"long run of empty elements", writeFile("run.xml", [] {
             std::string text = "<NXInstallManager_ClientSetup>";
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
        ASSERT_FALSE(result.err.empty());
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        EXPECT_EQ(result.err.rfind("nxinstall: " + c.path + ": ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}

TEST_F(NxInstallCheckTest, HelpAndUsage)
{
    ToolRun help = run("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("check FILE"), std::string::npos);
    for (const char* wrong : {"", "check", "frobnicate x"}) {
        ToolRun result = run(wrong);
        EXPECT_EQ(result.exitCode, 2) << wrong;
        EXPECT_NE(result.err.find("usage: nxinstall"), std::string::npos) << wrong;
    }
}

} // namespace
