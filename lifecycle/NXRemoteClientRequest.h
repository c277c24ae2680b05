#pragma once
// Client-setup requests that this Hubnode sends to its clients: a dock of a
// pre-imaged client, a change of a client's settings, a read of its
// addresses, time zone or configuration, a move to another domain, the
// configuration of a cluster group on its physical nodes. One function sends
// each client entry of a request to its client on a session of its own and
// merges the answers into one response shaped as the Hubnode's own: one
// entry per client result, each with its own error, and a request-level
// error code.
#include "platform/message/CNMessageBase.h"

// Results of SendNXInstallRequestToClient besides 0.
inline constexpr int NX_REMOTE_REQUEST_INVALID = -10;
