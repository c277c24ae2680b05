#pragma once
// Install services that start workflows and report to push-install jobs.
#include <cstdint>
#include <string>

class DBtran;

// Starts the active workflow `workflowName` (WF_Definition, flag bit 0x1
// clear) under `userId` (below 1: the definition's user) with the input
// document `inputXml`, for the client `clientName` when one is named.
// - Not waiting: 0 when the workflow was started, else the first non-zero of
//   the controller's return code and the error code of its answer (the
//   answer's text goes to `errorText`).
// - Waiting: `output` gets the workflow's output document and `errorText`
//   its error text; the result is the workflow's error code (0 when it
//   reported none), or 1 when it failed, did not complete or gave no output.
// 100 when no active workflow of that name exists; else the database error
// of that lookup, the serialisation error, or the controller's return code
// above 0. Inputs and outputs reach the log only with their secrets masked.
// The transaction is only read on. A run to be waited for of an active
// workflow is refused (NXDB_E_BUSY, nothing started) while this thread holds
// a database connection: callers end their transaction before it. A name
// without an active workflow answers 100 whatever the thread holds.
int RunWorkflow(const char* workflowName, int userId, const char* inputXml, const char* clientName,
                bool waitForCompletion, std::string& output, std::string& errorText, DBtran* tran);

// Writes the status of the client into the active push-install job `jobId`
// (IsPushInstallJob): the message `statusMessageId` with `argumentText` as
// its one argument when that is not empty. 1 when written, 0 when the job is
// no push job for the client or the write failed. `instanceName` is accepted
// for the callers and not read.
int UpdatePushJobStatus(std::int64_t jobId, unsigned long statusMessageId, unsigned long clientId,
                        const char* clientName, const char* hostName, const char* instanceName,
                        const char* argumentText);
