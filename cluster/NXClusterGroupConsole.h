#pragma once
// The console's entry for a change of a cluster-group client: one
// client-properties request naming the group, the nodes it should now have
// and the packages it should now carry. The change becomes up to three
// client-setup requests (configure, de-configure, pre-configure); each runs
// on the Hubnode and on the nodes, raises one console event per client result
// and gives a text summary, which is returned to the console.
#include <string>
