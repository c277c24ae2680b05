#pragma once
// Questions about push-install jobs, asked by the request cache (the user of
// a push job), the install-permission check and the job-status update.
#include <cstdint>

class DBtran;

// Whether the job is a push-install job for this client: the job runs (or is
// a software install or upgrade job that has not finished) and lists the
// client by id, or by host or client name (case ignored). A virtual client
// is taken as covered by any such job without reading the job's clients;
// callers decide whether a request may use that shortcut. Null names count
// as empty. `tran` is used for the install-manager reader. Errors of the job
// manager answer false. Writes nothing.
bool IsPushInstallJob(std::int64_t jobId, unsigned long clientId, const char* clientName, const char* hostName,
                      bool isVirtual, DBtran* tran);
