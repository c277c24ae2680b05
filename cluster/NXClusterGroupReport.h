#pragma once
// What the console sees of a cluster-group configure, de-configure or
// pre-configure: one console event per group entry of the response, a text
// summary of the nodes done and failed, and the same results as a generic
// console response with one result per physical node. None of them changes
// its inputs; all return 0.
#include <string>
#include <vector>

#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"

// Raises one information event per entry of `response` that names its group
// and a physical node: the group's name and the node's host name (its client
// name when it has no host name), in the response's locale. The event says
// whether the entry succeeded and, when it failed, whether it carried an
// error text; `configure` is true for configure and pre-configure, false for
// de-configure.
int ReportEventsToGUI(NXInstallManager::ClientSetup* response, bool configure);

// The console's summary of one pass (`operation`: 0 configure, 1 de-configure,
// 2 pre-configure), in `locale`, from the entries done, those that failed on
// the Hubnode and those that failed on the nodes. `text` is emptied first and
// stays empty when there is nothing to say (nothing done and no error text).
// When nothing was done but some entries failed on the nodes, the Hubnode's
// records were changed for them and their nodes were not; the summary says
// so.
int ConvertClientSetupResponseToString(std::vector<NXInstallManager::ClientsComposition>& done,
                                       std::vector<NXInstallManager::ClientsComposition>& failedOnHubnode,
                                       std::vector<NXInstallManager::ClientsComposition>& failedOnNodes,
                                       std::string& text, int locale, int operation);
