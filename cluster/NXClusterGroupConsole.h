#pragma once
// The console's entry for a change of a cluster-group client: one
// client-properties request naming the group, the nodes it should now have
// and the packages it should now carry. The change becomes up to three
// client-setup requests (configure, de-configure, pre-configure); each runs
// on the Hubnode and on the nodes, raises one console event per client result
// and gives a text summary, which is returned to the console.
#include <string>

#include "foundation/NXInstallExport.h"

// C linkage, as every entry point of the library.
// Runs the console request given as XML text in `request` (not changed) and
// overwrites `response` with the summary: the configure summary followed by
// the de-configure summary, or, when there is no configure summary, the
// pre-configure summary followed by the de-configure summary.
// Result: -10 for a request that does not parse; the forming result (0, -1,
// -10) when no request was formed; otherwise the push result of the last
// pass that ran (0 done; -1 when the Hubnode refused or every client failed
// on one side).
extern "C" {
NX_EXPORT int ConfigureOrDeConfigureClusterGroupOnClient(std::string& request, std::string& response);

// Log that a request came and return 0; neither argument is read or changed.
NX_EXPORT int ConfigureClusterGroupOnClient(std::string& request, std::string& response);
NX_EXPORT int DeConfigureClusterGroupOnClient(std::string& request, std::string& response);
}
