// Workflows on a real domain database: definitions in WF_Definition, small
// shell scripts as their programs, run by the workflow engine through
// RunWorkflow, waiting and not waiting.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "application/NXInstallMgrWorkflow.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/message/WorkflowMessages.h"
#include "platform/workflow/WorkflowControler.h"
#include "support/NXSecurityTestSupport.h"
#include "support/NxWaitFor.h"

namespace {

class WorkflowRunTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        m_workflowDir = m_dir + "/workflows";
        std::filesystem::create_directories(m_workflowDir);
        loadConfiguration("", "", "[Workflow]\nsDirectory=" + m_workflowDir + "\nnTimeoutSeconds=2\n");
    }

    void TearDown() override
    {
        // Workflows started without waiting end before the test's files go.
        nxWaitUntil([] { return WorkflowControler::RunningWithoutWait() == 0; });
        EXPECT_EQ(WorkflowControler::RunningWithoutWait(), 0);
        NXSecurityTest::TearDown();
    }

    // A definition row and its program (mode 0755 unless given).
    void addWorkflow(const std::string& name, const std::string& script, int flags = 0, int userId = 1,
                     mode_t mode = 0755)
    {
        exec("INSERT INTO WF_Definition (Name, flags, userId) VALUES ('" + name + "', " + std::to_string(flags) + ", " +
             std::to_string(userId) + ")");
        const std::string path = m_workflowDir + "/" + name;
        std::ofstream(path) << script;
        chmod(path.c_str(), mode);
    }

    std::string m_workflowDir;
};

struct ReplyCase {
    const char* name;
    const char* script;
    int result;
    const char* output;
    const char* errorText;
};

TEST_F(WorkflowRunTest, WaitedForWorkflowsAnswerByHowTheirProgramEnded)
{
    const ReplyCase cases[] = {
        // Completion, status 4: the output and the exit code as error code.
        {"Echo", "#!/bin/sh\ncat\n", 0, "<In v=\"1\"/>", ""},
        {"ExitSeven", "#!/bin/sh\ncat >/dev/null\necho '<Out/>'\necho 'disk full' >&2\nexit 7\n", 7, "<Out/>\n",
         "disk full\n"},
        {"NoOutput", "#!/bin/sh\nexit 0\n", 1, "", ""},
        // Completion with a failed status: output that is no document, a signal.
        {"Garbage", "#!/bin/sh\nprintf 'not <xml'\n", 1, "", ""},
        {"Binary", "#!/bin/sh\nprintf '\\001\\002\\377'\n", 1, "", ""},
        {"Killed", "#!/bin/sh\necho '<Out/>'\nkill -9 $$\n", 1, "", ""},
        // The controller's own answer: the program outlived the time-out
        // (it would outlive every wait of the tests).
        {"Sleeper", "#!/bin/sh\nsleep 600\necho '<Out/>'\n", 1, "", ""},
        // A start answer: the file is executable but no program (no #! line).
        {"NoInterpreter", "echo '<Out/>'\n", 1, "", ""},
    };
    for (const ReplyCase& c : cases)
        addWorkflow(c.name, c.script);
    for (const ReplyCase& c : cases) {
        std::string output = "before";
        std::string errorText = "before";
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(RunWorkflow(c.name, 1, "<In v=\"1\"/>", "client1", true, output, errorText, nullptr), c.result)
            << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, kNxWaitBound) << c.name;
        if (c.result != 1) {
            EXPECT_EQ(output, c.output) << c.name;
            EXPECT_EQ(errorText, c.errorText) << c.name;
        } else {
            EXPECT_EQ(output, "before") << c.name << ": a failed run leaves the output";
        }
    }
}

TEST_F(WorkflowRunTest, MissingDisabledAndUnrunnableWorkflows)
{
    addWorkflow("Disabled", "#!/bin/sh\ntouch \"$0.ran\"\necho '<Out/>'\n", 0x1 | 0x4);
    addWorkflow("NotExecutable", "#!/bin/sh\necho '<Out/>'\n", 0, 1, 0644);
    exec("INSERT INTO WF_Definition (Name, flags) VALUES ('NoProgram', 0)");
    exec("INSERT INTO WF_Definition (Name, flags) VALUES ('../escape', 0)");
    struct Case {
        const char* name;
        bool wait;
        int result;
    } cases[] = {
        {"Unknown", true, 100},
        {"Unknown", false, 100},
        {"Disabled", true, 100},
        {"Disabled", false, 100},
        {"NotExecutable", true, NXWF_E_NO_PROGRAM},
        {"NoProgram", false, NXWF_E_NO_PROGRAM},
        {"../escape", true, NXWF_E_BAD_REQUEST},
    };
    for (const Case& c : cases) {
        std::string output, errorText;
        EXPECT_EQ(RunWorkflow(c.name, 1, "<In/>", nullptr, c.wait, output, errorText, nullptr), c.result)
            << c.name << " wait " << c.wait;
    }
    EXPECT_FALSE(std::filesystem::exists(m_workflowDir + "/Disabled.ran")) << "a disabled workflow never runs";

    NxFaultInjection::arm(NXDB_OP_GET_ONE_ROW, NXDB_E_BUSY);
    std::string output, errorText;
    EXPECT_EQ(RunWorkflow("Unknown", 1, "<In/>", nullptr, true, output, errorText, nullptr), NXDB_E_BUSY);
}

// While the thread holds a database connection (a transaction, or a lease
// of its own), a name without an active definition answers 100 as it does
// otherwise, so that a mapping to it counts as no workflow; a defined one
// that would be waited for is refused and never started, and one that is
// not waited for starts. With nothing held, the defined one runs.
TEST_F(WorkflowRunTest, WhileAConnectionIsHeldOnlyADefinedWaitedForRunIsRefused)
{
    const std::string program = "#!/bin/sh\ncat >/dev/null\necho x >> \"$0.runs\"\necho '<Out/>'\n";
    addWorkflow("Defined", program);
    addWorkflow("Disabled", program, 0x1);
    const auto runs = [this](const std::string& name) {
        std::ifstream in(m_workflowDir + "/" + name + ".runs");
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    };
    enum class Holds { Transaction, Lease, Nothing };
    struct Case {
        const char* name;
        bool wait;
        int whileHeld; // the answer while a connection is held
        int freely;    // the answer with nothing held
    };
    const Case cases[] = {
        {"Undefined", true, 100, 100},     {"Undefined", false, 100, 100}, {"Disabled", true, 100, 100},
        {"Defined", true, NXDB_E_BUSY, 0}, {"Defined", false, 0, 0},
    };
    for (const Holds holds : {Holds::Transaction, Holds::Lease, Holds::Nothing}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (c.wait ? " waited for" : " not waited for") + ", holding " +
                         (holds == Holds::Transaction ? "a transaction"
                          : holds == Holds::Lease     ? "a lease"
                                                      : "nothing"));
            const int before = runs(c.name);
            DBtran tran(false);
            NXDBConnectionLease lease;
            std::string error;
            if (holds == Holds::Transaction) {
                ASSERT_EQ(tran.startTran(), NXDB_OK);
            }
            if (holds == Holds::Lease) {
                ASSERT_EQ(NXDBDatabase::acquireCurrent(lease, error), NXDB_OK) << error;
            }
            std::string output, errorText;
            const int expected = holds == Holds::Nothing ? c.freely : c.whileHeld;
            EXPECT_EQ(RunWorkflow(c.name, 1, "<In/>", nullptr, c.wait, output, errorText,
                                  holds == Holds::Transaction ? &tran : nullptr),
                      expected);
            if (tran.isOpen()) {
                EXPECT_EQ(tran.commitTran(false), NXDB_OK);
            }
            // Workflows not waited for have ended before their runs are
            // counted.
            nxWaitUntil([] { return WorkflowControler::RunningWithoutWait() == 0; });
            EXPECT_EQ(runs(c.name) - before, expected == 0 ? 1 : 0);
        }
    }
    EXPECT_EQ(runs("Disabled"), 0) << "a disabled workflow never runs";
}

TEST_F(WorkflowRunTest, StartWithoutWaitingRunsOnAndReportsTheFirstError)
{
    addWorkflow("Background", "#!/bin/sh\ncat > \"$0.input\"\n");
    std::string output = "before", errorText;
    ASSERT_EQ(RunWorkflow("Background", 0, "<In v=\"2\"/>", nullptr, false, output, errorText, nullptr), 0);
    EXPECT_EQ(output, "before");
    const std::string written = m_workflowDir + "/Background.input";
    std::string content;
    nxWaitUntil([&] {
        std::ifstream in(written);
        content.assign(std::istreambuf_iterator<char>(in), {});
        return content == "<In v=\"2\"/>";
    });
    EXPECT_EQ(content, "<In v=\"2\"/>");

    // A program that cannot be started answers with the errno of the start,
    // not with 0.
    NxFaultInjection::arm(NXWF_OP_SPAWN, EACCES);
    EXPECT_EQ(RunWorkflow("Background", 1, "<In/>", nullptr, false, output, errorText, nullptr), EACCES);
    EXPECT_NE(errorText.find("Failed to start workflow [Background]"), std::string::npos) << errorText;

    // A workflow that outlives the time-out (and every wait of the tests) is
    // ended by the engine.
    addWorkflow("Endless", "#!/bin/sh\nsleep 600\n");
    EXPECT_EQ(RunWorkflow("Endless", 1, "", nullptr, false, output, errorText, nullptr), 0);
    nxWaitUntil([] { return WorkflowControler::RunningWithoutWait() == 0; });
    EXPECT_EQ(WorkflowControler::RunningWithoutWait(), 0);
}

TEST_F(WorkflowRunTest, InputsAndOutputsReachTheLogMasked)
{
    m_secrets = {"InSecret-71", "OutSecret-72", "ErrSecret-73"};
    m_expectLogs = true;
    addWorkflow("Secretive", "#!/bin/sh\ncat >/dev/null\necho '<Out password=\"OutSecret-72\"/>'\n");
    addWorkflow("FailsLoudly", "#!/bin/sh\ncat >/dev/null\necho '<Out pAccess=\"OutSecret-72\"/>'\n"
                               "echo 'clientPassword=\"ErrSecret-73\" ' >&2\nexit 3\n");
    std::string output, errorText;
    EXPECT_EQ(RunWorkflow("Secretive", 1, "<In password=\"InSecret-71\"/>", nullptr, true, output, errorText, nullptr),
              0);
    EXPECT_NE(output.find("OutSecret-72"), std::string::npos) << "the caller gets the output as it is";
    EXPECT_EQ(RunWorkflow("FailsLoudly", 1, "<In clientPassword=\"InSecret-71\"/>", nullptr, true, output, errorText,
                          nullptr),
              3);
    EXPECT_NE(errorText.find("ErrSecret-73"), std::string::npos);
    EXPECT_EQ(
        RunWorkflow("FailsLoudly", 1, "<In pExecAccess=\"InSecret-71\"/>", nullptr, false, output, errorText, nullptr),
        0);

    // The lines are there, masked (the check for the secrets themselves runs
    // at the end of every test).
    const std::string logged = logs();
    for (const char* line : {"Start Workflow job [Secretive] with input: <In password=\"********",
                             "Workflow job is completed with [<Out password=\"********",
                             "Workflow job is completed with [<Out pAccess=\"********"})
        EXPECT_NE(logged.find(line), std::string::npos) << line;
}

TEST_F(WorkflowRunTest, ControllerRefusesBadRequestsAndBoundsOutputAndInput)
{
    addWorkflow("Chatty", "#!/bin/sh\nhead -c 5000 /dev/zero | tr '\\0' 'a'\n");
    addWorkflow("Deaf", "#!/bin/sh\necho '<Out/>'\n");
    NXWorkflowSettings settings;
    settings.directory = m_workflowDir;
    settings.timeoutSeconds = 5;
    settings.maxOutputBytes = 1000;
    WorkflowControler controler(settings);

    auto request = [](const std::string& name, const std::string& input) {
        Workflow::StartWorkflow start;
        start.getObjectAccessor(Workflow::StartWorkflow::workflow, true)
            ->setstring(NxEntities::WorkflowEntity::workflowName, name);
        start.setstring(Workflow::StartWorkflow::inputs, input);
        start.setint64(Workflow::StartWorkflow::waitForCompletion, 1);
        std::string text;
        start.serialize(text);
        return text;
    };
    std::string reply;
    EXPECT_EQ(controler.StartWorkflow("<App_GenericResp/>", reply), NXWF_E_BAD_REQUEST);
    EXPECT_EQ(controler.StartWorkflow("not xml", reply), NXWF_E_BAD_REQUEST);
    for (const char* name : {"", ".", "..", "sub/Deaf"})
        EXPECT_EQ(controler.StartWorkflow(request(name, ""), reply), NXWF_E_BAD_REQUEST) << name;

    ASSERT_EQ(controler.StartWorkflow(request("Chatty", ""), reply), NXWF_OK);
    Workflow::GenericResp overLimit;
    ASSERT_EQ(overLimit.unserialize(reply), CN_CODEC_OK) << reply;
    EXPECT_EQ(overLimit.getint64(Workflow::GenericResp::errorCode), E2BIG);

    // A program that never reads a large input still completes.
    ASSERT_EQ(controler.StartWorkflow(request("Deaf", std::string(4u << 20, 'x')), reply), NXWF_OK);
    Workflow::WorkflowCompletion done;
    ASSERT_EQ(done.unserialize(reply), CN_CODEC_OK) << reply.substr(0, 200);
    EXPECT_EQ(done.getint64(Workflow::WorkflowCompletion::status), NXWF_STATUS_COMPLETED);
    EXPECT_EQ(done.getstring(Workflow::WorkflowCompletion::output), "<Out/>\n");
}

} // namespace
