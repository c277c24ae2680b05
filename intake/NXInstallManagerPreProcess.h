#pragma once
// Pre-processing of a client-setup request before it is dispatched: the
// requesting user is worked out and written into the request, and a
// site-defined business-logic workflow ("preProcess") may rewrite the request
// or send the client to another central server. Also here: the runner of
// business-logic workflows bound to a message (table App_MessageHandler), the
// start of the registration workflow of a new client, and the process-wide
// map from account name to user id.
#include <cstdint>
#include <string>

#include "platform/message/NXInstallManagerMessages.h"

class DBtran;
class NXCache;

// The business-logic message name of client-setup requests, and the workflow
// types the library runs for it.
inline constexpr const char* NX_BL_MESSAGE_CLIENT_SETUP = "NXInstallManager_ClientSetup";
inline constexpr const char* NX_BL_TYPE_PRE_PROCESS = "preProcess";
inline constexpr const char* NX_BL_TYPE_POST_PROCESS = "postProcess";
// The component that runs the workflows of App_MessageHandler rows for us.
inline constexpr const char* NX_BL_EXECUTOR = "NXD";
// The workflow that registers a new client.
inline constexpr const char* NX_REGISTRATION_WORKFLOW = "Laptop Registration";
// Global parameter: run the pre-processing workflow for requests that add
// packages to existing clients (value above 0).
inline constexpr const char* NX_GP_PRECONFIG_WORKFLOW = "Enable Preconfig Workflow for additional package install";

// Results of PreprocessRequestXML besides 0 (go on) and 0x4000288 (no user).
inline constexpr int NX_PREPROCESS_LOCAL_REGISTRATION_DISABLED = 1;
inline constexpr int NX_MSG_PREPROCESS_WORKFLOW_FAILED = 0x400033d;
// Console event when the registration workflow could not be started
// (argument: the workflow's error text).
inline constexpr long long NX_MSG_REGISTRATION_WORKFLOW_FAILED = 0x4000326;

// Works out the requesting user and runs the "preProcess" workflow when one
// applies (isPreconfigWorkflowNeeded). `xml` receives the request (or the
// workflow's rewrite of it) with the user id set. `targetDomain` is set to
// 0, -1 when the workflow changed the Hubnode, or the domain (Orbis) id the
// workflow's output names. `namesChanged` is only ever set to true (the
// workflow renamed the first client). Results: 0 go on; 1 local
// registration is disabled for this client; 0x400033d the workflow failed
// (`errorText` says why); 0x4000288 the request needs a user and none could
// be worked out.
//
// The request's own origin decides what counts as its user: for a request
// from a remote peer a user id or account name it merely states is no
// identity, so the account map is neither read nor written for it, and the
// workflow's rewrite keeps that origin.
int PreprocessRequestXML(NXInstallManager::ClientSetup* request, bool localRegistrationDisabled, std::string& xml,
                         bool& namesChanged, int& targetDomain, std::string& errorText);

// Whether the "preProcess" workflow applies to the request the cache holds.
bool isPreconfigWorkflowNeeded(NXCache* cache);

// Runs the enabled workflow that App_MessageHandler binds to the message
// name and type for executor "NXD". The input is `xml` wrapped as
// <inputs><requestXML>...</requestXML></inputs>; when waiting, a workflow
// output XML replaces `xml`. Results: 0 success, -1 no workflow bound to the
// message, else the database error of the lookup, the workflow's failure or
// the return code of its outputs (2 success without the XML it promised, 3
// failure, with its return string in `errorText`). The locale is not used.
int RunBusinessLogicWorkflow(const char* messageName, const char* type, std::string& xml, std::string& errorText,
                             bool wait, int userId, std::uint64_t localeId, DBtran* tran);

// Starts (without waiting) the registration workflow of a new client as the
// domain's administrator. True when it was started or is not defined.
bool RunClientRegWorkflow(std::uint64_t clientId, const char* clientName, const char* userLogin,
                          const char* hubnodeClientName, std::uint64_t localeId, DBtran* tran, const int& xmlRequestId);

// The process-wide map from account name (case ignored) to user id, kept for
// requests that carry no authentication. Entries are added or replaced,
// never removed.
std::uint64_t GetUserIDByUserAccMap(const char* account);
void UpdateUserAccMap(const char* account, std::uint64_t userId);
