#pragma once
// Install services shared by the request pipeline, the request cache and the
// client worker.
#include <cstdint>
#include <string>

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

// Whether the client is registered. A client id of 2 or more is looked up by
// id; otherwise `name` is taken as a client name (`nameKind` true) or as a
// host name (false). When found, its id is written to `clientId`. A failed
// read answers false.
bool IsClientNameExists(const std::string& name, DBtran* tran, unsigned long* clientId, bool nameKind);
// IsClientNameExists as a client name, then as a host name.
bool IsClientNameOrHostExists(std::string& name, DBtran* tran, unsigned long* clientId);
