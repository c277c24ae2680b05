#pragma once
// Install services shared by the request pipeline, the client worker and the
// package handlers. The push-install job questions live in
// foundation/NXInstallPushJob.h.
#include <string>

class DBtran;

// Whether the client is registered. A client id of 2 or more is looked up by
// id; otherwise `name` is taken as a client name (`nameKind` true) or as a
// host name (false). When found, its id is written to `clientId`. A failed
// read answers false.
bool IsClientNameExists(const std::string& name, DBtran* tran, unsigned long* clientId, bool nameKind);
// IsClientNameExists as a client name, then as a host name.
bool IsClientNameOrHostExists(std::string& name, DBtran* tran, unsigned long* clientId);
