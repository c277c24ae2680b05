// Starting workflows and reporting status to push-install jobs.
#include "application/NXInstallMgrWorkflow.h"

#include <memory>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallPushJob.h"
#include "include/Db/Tbl/WF_Definition.h"
#include "platform/db/DBResult.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/jobs/NXManageDBForJM.h"
#include "platform/log/EvGuiAudit.h"
#include "platform/message/AppMessages.h"
#include "platform/message/WorkflowMessages.h"
#include "platform/message/XMLDecoder.h"
#include "platform/workflow/WorkflowControler.h"

namespace {

// Flag bit of WF_Definition.flags: the workflow is not active.
constexpr int kWorkflowInactive = 0x1;

// Status of a completed workflow.
constexpr std::int64_t kWorkflowCompleted = 4;

// Writes a line that quotes a workflow's input, output or error text: the
// whole line goes through the masked XML dump.
void logQuoting(NXKelLog& log, const char* function, int level, const std::string& line)
{
    log.LogXMLString(function, line, level, NX_XML_PLAIN);
}

// Judges a start that is not waited for. RunWorkflow has already returned positive controller
// codes, so `returnCode` is 0 or negative here; the second source of failure is the error code
// inside the reply. `errorText` is written only when the reply has an error code and a message.
int startWithoutWaiting(NXKelLog& log, const std::string& name, int returnCode, const std::string& reply,
                        std::string& errorText)
{
    // Stays 0 when the reply cannot be read or reports no error, which leaves the decision to
    // `returnCode` alone.
    int errorCode = 0;
    App::GenericResp answer;
    // An answer that does not read counts as a successful start.
    if (answer.unserialize(reply) == CN_CODEC_OK && answer.getint64(App::GenericResp::errorCode) != 0) {
        errorCode = static_cast<int>(answer.getint64(App::GenericResp::errorCode));
        const std::string& message = answer.getstring(App::GenericResp::errorMessage);
        if (!message.empty()) {
            logQuoting(log, __func__, NX_LOG_DEBUG, "error = " + message);
            errorText = message;
        }
    }
    if (returnCode == 0 && errorCode == 0)
        return 0;
    if (!errorText.empty())
        logQuoting(log, __func__, NX_LOG_ERROR, "Workflow job [" + name + "] failed with error [" + errorText + "].");
    else if (errorCode > 0)
        log.LogMessageV(__func__, NX_LOG_ERROR, "Workflow job [%s] failed with error code [%d].", name.c_str(),
                        errorCode);
    else if (returnCode > 0)
        log.LogMessageV(__func__, NX_LOG_ERROR, "Workflow job [%s] failed with call return code [%d].", name.c_str(),
                        returnCode);
    else
        log.LogMessageV(__func__, NX_LOG_ERROR, "Workflow job [%s] failed", name.c_str());
    // The first non-zero of the two: they never cancel each other out.
    return returnCode != 0 ? returnCode : errorCode;
}

// Reads the reply of a run that was waited for, choosing by the kind of message that came back.
// Only a completion with output can lead to a result other than 1, and only then are `output` and
// `errorText` written.
int completionOf(NXKelLog& log, const std::string& name, const std::string& reply, std::string& output,
                 std::string& errorText)
{
    int decoded = 0;
    // The reply's kind is not known beforehand, so it is decoded generically and told apart by its
    // tag. A reply that gives no message gets kind 0 and ends at the last log line with result 1.
    std::unique_ptr<CNMessageBase> answer = XMLDecoder::decode(reply, CNMessageOrigin::Internal, &decoded);
    const std::uint32_t kind = answer ? answer->getTagID() : 0;
    if (kind == Workflow::GenericResp::classId) {
        // A generic response is a failure even with error code 0, because it is no completion and
        // brings no output. The code decides only which line is logged.
        if (answer->getint64(Workflow::GenericResp::errorCode) == 0)
            logQuoting(log, __func__, NX_LOG_DEBUG,
                       "Error: GenericResp returned for workflow [" + name + "]: " + reply);
        else
            logQuoting(log, __func__, NX_LOG_DEBUG,
                       "Error: Failed to execute workflow [" + name +
                           "]: " + answer->getstring(Workflow::GenericResp::errorMessage));
        return 1;
    }
    if (kind == Workflow::StartWorkflowResponse::classId) {
        // The same holds for a start response: it says nothing about the end of the run, so the
        // result is 1 with or without an error string.
        if (answer->isSet(Workflow::StartWorkflowResponse::errorString))
            logQuoting(log, __func__, NX_LOG_DEBUG,
                       "Failed to start workflow [" + name +
                           "]: " + answer->getstring(Workflow::StartWorkflowResponse::errorString));
        else
            logQuoting(log, __func__, NX_LOG_DEBUG,
                       "Error: start workflow returned for workflow [" + name + "]: " + reply);
        return 1;
    }
    if (kind == Workflow::WorkflowCompletion::classId) {
        using Completion = Workflow::WorkflowCompletion;
        // A completion without a status is accepted and judged by its output. A status that is set
        // must be 4; a status of 3, for example, gives 1.
        if (answer->isSet(Completion::status) && answer->getint64(Completion::status) != kWorkflowCompleted) {
            log.LogMessageV(__func__, NX_LOG_ERROR, "Workflow job [%s] returned status [%d].", name.c_str(),
                            static_cast<int>(answer->getint64(Completion::status)));
            return 1;
        }
        // This test comes before the completion's own error code is looked at, so a completion
        // without output always gives 1 and its error text is not copied.
        if (answer->getstring(Completion::output).empty()) {
            log.LogMessageV(__func__, NX_LOG_ERROR, "No Workflow output is returned for [%s].", name.c_str());
            return 1;
        }
        // Output and error text are handed over before the error code is returned, so a result
        // other than 0 can come with both filled.
        output = answer->getstring(Completion::output);
        errorText = answer->getstring(Completion::errorMessage);
        logQuoting(log, __func__, NX_LOG_DEBUG, "Workflow job is completed with [" + output + "]");
        return static_cast<int>(answer->getint64(Completion::errorCode));
    }
    // The workflow's name, not a number, identifies it in this line.
    log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get completion message for workflow [%s]\n", name.c_str());
    return 1;
}

} // namespace

int RunWorkflow(const char* workflowName, int userId, const char* inputXml, const char* clientName,
                bool waitForCompletion, std::string& output, std::string& errorText, DBtran* tran)
{
    NXKelLog log("");
    // A null name becomes an empty text, since a string must not be built from a null pointer.
    const std::string name = workflowName ? workflowName : "";
    WF_Definition definition(tran);
    // The bit test skips inactive definitions whatever other flags they carry: flags 4 gives 4 & 1
    // = 0 and matches, flags 5 gives 1 and does not.
    int rc = definition.setWhere("Name = '%s' and (flags & %d) = 0", name.c_str(), kWorkflowInactive);
    if (rc == NXDB_OK)
        rc = getOneRow(&definition);
    // No row is an answer of its own and is logged as information, so callers can tell a workflow
    // that does not exist from a failed lookup.
    if (rc == NXDB_NO_ROW) {
        log.LogMessageV(__func__, NX_LOG_INFO, "No active Workflow [%s] is found", name.c_str());
        return NXDB_NO_ROW;
    }
    if (rc != NXDB_OK) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get active Workflow [%s]: %s", name.c_str(),
                        definition.getErrorStr(rc));
        return rc;
    }
    // A run that is waited for takes as long as the workflow decides: a
    // thread that holds a database connection (a transaction, or a lease of
    // its own) would keep it from every other user meanwhile, and with a
    // small pool lock it. Such a run is refused, never started. A name
    // without an active definition was answered above as such, whatever the
    // thread holds: a mapping to it counts as no workflow.
    if (waitForCompletion && NXDBThreadHoldsConnection()) {
        log.LogMessageV(__func__, NX_LOG_ERROR,
                        "Workflow [%s] is not started: it would be waited for while this thread holds a database "
                        "connection",
                        name.c_str());
        return NXDB_E_BUSY;
    }
    const std::string input = inputXml ? inputXml : "";
    logQuoting(log, __func__, NX_LOG_INFO, "Start Workflow job [" + name + "] with input: " + input);
    // This relies on the row loaded above: an id of 0 or below is replaced by the user of the
    // definition, and a positive id is used as given.
    if (userId < 1)
        userId = definition.getDataPtr()->userId;

    Workflow::RegisterSubsystem();
    Workflow::StartWorkflow start;
    start.getObjectAccessor(Workflow::StartWorkflow::user, true)->setint64(NxEntities::UserEntity::userId, userId);
    start.setXmlWriteFlag(true);
    // The same parameter chooses the reader of the reply at the end of this function. The two must
    // agree, because an answer to a plain start and a completion are different messages.
    start.setint64(Workflow::StartWorkflow::waitForCompletion, waitForCompletion ? 1 : 0);
    // The client node is created only when a name is given, so a request without one carries no
    // client at all instead of an empty one.
    if (clientName)
        start.getObjectAccessor(Workflow::StartWorkflow::client, true)
            ->setstring(NxEntities::ClientEntity::clientName, clientName);
    start.getObjectAccessor(Workflow::StartWorkflow::workflow, true)
        ->setstring(NxEntities::WorkflowEntity::workflowName, name);
    start.setstring(Workflow::StartWorkflow::inputs, input);
    std::string request;
    // Anything but 0 is an error and is returned as it is. The controller has not been called yet,
    // so nothing was started.
    if (const int serialized = start.serialize(request)) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to unserialize XML Error [%d]\n", serialized);
        return serialized;
    }

    std::string reply;
    const int returnCode = WorkflowControler().StartWorkflow(request, reply);
    // A positive code ends both modes here without reading the reply, so `output` and `errorText`
    // keep what the caller had in them.
    if (returnCode > 0) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "Workflow job [%s] failed with call return code [%d].", name.c_str(),
                        returnCode);
        return returnCode;
    }
    // Without waiting, the return code and the reply are weighed together; with waiting, the reply
    // has to be a completion message.
    if (!waitForCompletion)
        return startWithoutWaiting(log, name, returnCode, reply, errorText);
    return completionOf(log, name, reply, output, errorText);
}

int UpdatePushJobStatus(std::int64_t jobId, unsigned long statusMessageId, unsigned long clientId,
                        const char* clientName, const char* hostName, const char*, const char* argumentText)
{
    NXKelLog log("");
    // The narrowed copy serves only the log lines; the job check and the status write get the full
    // 64-bit id.
    const int job = static_cast<int>(jobId);
    // This check must come before the write, because the status goes into the job that `jobId`
    // names and would otherwise reach a job that is no active push install for this client.
    if (!IsPushInstallJob(jobId, clientId, clientName, hostName, false, nullptr)) {
        log.LogMessageV(__func__, NX_LOG_ERROR,
                        "Job [%d] is not a valid active push job. Skip client status update for the job", job);
        return 0;
    }
    // The container carries the message id and at most one argument. A null or empty text adds
    // none, so the message is then stored without arguments.
    EvMessageContainer container;
    container.SetMessageID(static_cast<int>(statusMessageId), true);
    if (argumentText && *argumentText)
        container.AddArgument(argumentText, EV_ARG_STRING);
    // The status write and the log lines below need a text, so a null name becomes an empty one;
    // the job check above gets the pointer as it was passed.
    const char* name = clientName ? clientName : "";
    // The database call answers 0 for success, the reverse of this function's 1. A refused job and
    // a failed write both return 0, and only the log tells them apart.
    if (fnHNUpdateDBJMStatusNew(jobId, container, static_cast<int>(clientId), name, "", "") != 0) {
        log.LogMessageV(__func__, NX_LOG_ERROR,
                        "Failed to update the Job status for client [%s], JobId [%d], status [%d] in DB", name, job,
                        static_cast<int>(statusMessageId));
        return 0;
    }
    log.LogMessageV(__func__, NX_LOG_INFO, "Client status [%d] for push job [%d] set successfully client [ %d - %s ]",
                    static_cast<int>(statusMessageId), job, static_cast<int>(clientId), name);
    return 1;
}
