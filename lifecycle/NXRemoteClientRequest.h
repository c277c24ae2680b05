#pragma once
// Client-setup requests that this Hubnode sends to its clients: a dock of a
// pre-imaged client, a change of a client's settings, a read of its
// addresses, time zone or configuration, a move to another domain, the
// configuration of a cluster group on its physical nodes. One function sends
// each client entry of a request to its client on a session of its own and
// merges the answers into one response shaped as the Hubnode's own: one
// entry per client result, each with its own error, and a request-level
// error code.
#include "foundation/NXInstallExport.h"
#include "platform/message/CNMessageBase.h"

// Results of SendNXInstallRequestToClient besides 0.
inline constexpr int NX_REMOTE_REQUEST_INVALID = -10;

extern "C" {
// Sends `request` (a NXInstallManager::ClientSetup built in this process)
// to the client of each of its entries, one after the other, each client
// getting the whole request with only its own entry, and stores the merged
// response (a ClientSetup the caller frees, on every path) in `*response`.
// `bypassFirewall` goes to the session.
//
// Addressing: an entry goes to its client entity's host name, at the
// client's ports when the entry carries them (else the defaults: every entry
// starts from the defaults); a cluster-group entry (operation types 24, 25)
// to its first physical node, under that node's installation instance; an
// update of a virtual client (27) with physical nodes to its first node; a
// dock (18) of a failover Hubnode's placeholder is not sent at all.
//
// A client that cannot be reached, does not answer in time, answers with a
// broken message, or answers about another client than the one asked (by
// client name, or by host name for a dock) gets a failure entry: its client
// entity as asked, its physical nodes, and an error of level 2 with the
// session's code (-1 when the session recorded none) and text. The entries
// of an answer that is taken carry the Hubnode's client id of the entry they
// answer. The request-level code is -1 when any client failed or reported a
// request-level error, else 0.
//
// 0 when every entry was attempted; NX_REMOTE_REQUEST_INVALID for a null or
// unwritable request, one without operation type or without client entries,
// an entry without host name (or a cluster-group entry without a physical
// node with one; the entries merged before it stay in the response), and a
// request that came from a remote peer: only requests made on this Hubnode
// are sent on to clients. The process-wide installation focus, which the
// request's instance (or a cluster node's) takes while the call runs, is put
// back when it returns.
NX_EXPORT int SendNXInstallRequestToClient(void* request, CNMessageBase** response, bool bypassFirewall);
}
