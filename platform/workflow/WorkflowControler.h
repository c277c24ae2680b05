#pragma once
// The workflow engine. A workflow is a row of WF_Definition (name, flags,
// owner); its program is the executable file of the same name in the
// workflows directory. The engine runs that program without a shell and
// with no arguments, hands it the input document on standard input, reads
// its output document from standard output (and its error text from
// standard error), and kills it (with everything it started) when it runs
// past the time-out. Whether a definition exists and is active is asked by
// the caller before it starts a workflow (RunWorkflow).
//
// Settings (section [Workflow] of the configuration):
//   sDirectory      the workflows directory; default: <base>/workflows (a
//                   relative path is taken from the base directory)
//   nTimeoutSeconds longest run of a workflow; default: 600
#include <cstddef>
#include <string>

// Named operation for the fault-injection hook: a failed start of the
// program (the armed code is taken as the errno of the start).
#define NXWF_OP_SPAWN "WorkflowControler::spawn"

struct NXWorkflowSettings {
    // The defaults of "Workflow"/"sDirectory" (below the base directory) and
    // "nTimeoutSeconds": the host's key table shows these same constants.
    static constexpr const char* kDefaultDirectory = "workflows";
    static constexpr unsigned kDefaultTimeoutSeconds = 600;

    std::string directory;
    unsigned timeoutSeconds = kDefaultTimeoutSeconds;
    // Largest output document taken from a workflow.
    std::size_t maxOutputBytes = 16u << 20;

    static NXWorkflowSettings FromConfiguration();
};

// Status of a workflow in WorkflowCompletion.status.
enum NXWorkflowStatus : int {
    NXWF_STATUS_FAILED = 3,    // killed by a signal, or its output is not a document
    NXWF_STATUS_COMPLETED = 4, // ran to its end; its exit code is the error code
};

// Results of StartWorkflow: 0, or above 0 when the workflow was not started.
enum : int {
    NXWF_OK = 0,
    NXWF_E_BAD_REQUEST = 1, // not a StartWorkflow request, or no valid workflow name in it
    NXWF_E_NO_PROGRAM = 2,  // no executable program of that name in the workflows directory
};

class WorkflowControler {
public:
    // Settings from the configuration.
    WorkflowControler();
    explicit WorkflowControler(NXWorkflowSettings settings);

    // Starts the workflow of the Workflow::StartWorkflow request in `request`
    // (XML). A workflow name is a plain file name: no '/', not "." or "..".
    // On 0, `reply` holds the answer as XML:
    // - not waiting: an App::GenericResp, errorCode 0 when the program was
    //   started (it then runs on, up to the time-out, on a thread of its
    //   own), else the errno of the start with a text;
    // - waiting: a Workflow::StartWorkflowResponse when the program could not
    //   be started; a Workflow::GenericResp when it was started but its run
    //   could not be seen through (time-out: ETIMEDOUT; output over the
    //   limit: E2BIG; a failed read: its errno); else a
    //   Workflow::WorkflowCompletion: status NXWF_STATUS_COMPLETED with the
    //   output, the exit code as errorCode and, for a non-zero exit code, the
    //   error text; or NXWF_STATUS_FAILED when it was killed by a signal or
    //   its output is not a well-formed XML document.
    int StartWorkflow(const std::string& request, std::string& reply);

    // Workflows started without waiting that still run.
    static int RunningWithoutWait();

private:
    NXWorkflowSettings m_settings;
};
