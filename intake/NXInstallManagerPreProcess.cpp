// Pre-processing of a client-setup request before dispatch: the requesting user
// worked out, and the site's business-logic workflow run on the request.
#include "intake/NXInstallManagerPreProcess.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "application/NXInstallMgrWorkflow.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "include/Db/Tbl/APP_OrbisInfo.h"
#include "include/Db/Tbl/App_MessageHandler.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/base/NxCriticalSection.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/log/EvLocText.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CNMessageCodec.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/security/EvSecurity.h"

using NXInstallManager::ClientSetup;

// The account-to-user map and its lock, built when the library is loaded.
std::map<std::string, std::uint64_t> g_userAccountMap;
NxCriticalSection g_CriticalSectionUserMap;

namespace {

// Entity type of a Hubnode entry that names a central server of this kind.
constexpr int kHubnodeEntityType = 100;
// Isolation type of the pre-processing transaction.
constexpr unsigned kPreprocessIsolation = 4;

// Both map functions key their entries through this, so "Bob" and "BOB" share one entry. The text
// is taken by value, which leaves the caller's string as it was.
std::string lowerCase(std::string text)
{
    // The lambda takes an unsigned char because std::tolower is undefined for a negative value,
    // which a byte above 127 would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Used to compare names from before and after the workflow: a rewrite that changes only the case
// of a name is no change.
bool sameNoCase(const std::string& left, const std::string& right)
{
    return FXString::MatchesNoCase(left, right);
}

// The result of the read is ignored, so a request without a client name gives whatever the read
// left, normally an empty string.
std::string firstClientName(ClientSetup* request)
{
    std::string name;
    XmlUtils::GetClientName(request, 0, name);
    return name;
}

// A line that quotes a workflow's input, output or error text goes through the
// masked XML dump, so that no secret it carries reaches the log in clear.
void logQuoting(NXKelLog& log, int level, const std::string& line)
{
    log.LogXMLString("", line, level, NX_XML_PLAIN);
}

} // namespace

// Returns 0 for a null or empty account and for one that is not in the map; resolveUser takes 0 as
// the sign to log the account in.
std::uint64_t GetUserIDByUserAccMap(const char* account)
{
    if (account == nullptr || *account == '\0')
        return 0;
    // The lock lasts until the function returns, so the id is copied out before another thread can
    // replace the entry.
    NxCriticalSectionLock lock(&g_CriticalSectionUserMap);
    const auto found = g_userAccountMap.find(lowerCase(account));
    return found == g_userAccountMap.end() ? 0 : found->second;
}

// An id of 0 is not stored, because the lookup uses 0 for "not found". A later id for the same
// account replaces the earlier one.
void UpdateUserAccMap(const char* account, std::uint64_t userId)
{
    if (account == nullptr || *account == '\0' || userId == 0)
        return;
    NxCriticalSectionLock lock(&g_CriticalSectionUserMap);
    g_userAccountMap[lowerCase(account)] = userId;
}

// The tests run from the broadest to the narrowest: a local request is out, a request on the
// built-in certificate is decided by its operation alone, and the rest depend on the global
// parameter first and then on the operation.
bool isPreconfigWorkflowNeeded(NXCache* cache)
{
    NXKelLog log("");
    const char* const function = "isPreconfigWorkflowNeeded";
    if (!cache->GetRemoteClient()) {
        log.LogMessage(function, NX_LOG_DEBUG, "Skip workflow for local requests.");
        return false;
    }
    const int operation = cache->GetClientOperation();
    // This branch returns on both paths, so the global parameter has no say here: an install runs
    // the workflow even when the parameter is 0.
    if (cache->IsBuiltinCertUsed()) {
        if (operation == NXInstallManager::INSTALL_CLIENT ||
            operation == NXInstallManager::CHECK_INSTALL_REQUIREMENTS) {
            log.LogMessage(function, NX_LOG_DEBUG, "Run workflow for client requests using built-in certificate.");
            return true;
        }
        log.LogMessageV(function, NX_LOG_DEBUG, "Skip workflow for non-install requests [%d].", operation);
        return false;
    }
    int enabled = 0;
    // A parameter that cannot be read counts as switched off, as does a value of 0 or below. The
    // read uses the cache's transaction, which Preprocessor::run holds open around this call.
    if (NXGlobalParam().get(NX_GP_PRECONFIG_WORKFLOW, enabled, cache->GetDBTran()) != 0 || enabled <= 0) {
        log.LogMessage(function, NX_LOG_DEBUG, "Skip workflow for exisiting client requests");
        return false;
    }
    if (operation == NXInstallManager::CHECK_INSTALL_REQUIREMENTS) {
        log.LogMessage(function, NX_LOG_DEBUG, "workflow is enabled for install requirement check.");
        return true;
    }
    if (cache->IsClientInstallRequest()) {
        log.LogMessage(function, NX_LOG_DEBUG, "workflow is enabled for additional package requests.");
        return true;
    }
    log.LogMessage(function, NX_LOG_DEBUG, "Preinstall workflow is skipped");
    return false;
}

// Looks up the handler row, runs its workflow and turns the outputs into one result code. `xml`
// goes in as the request and is overwritten only when a waited-for workflow gives an output XML.
// `tran` may be null, as runWorkflow passes it.
int RunBusinessLogicWorkflow(const char* messageName, const char* type, std::string& xml, std::string& errorText,
                             bool wait, int userId, std::uint64_t, DBtran* tran)
{
    NXKelLog log("");
    const char* const function = "RunBusinessLogicWorkflow";
    // Cleared first, so that text left by an earlier call is not taken for this run's error.
    errorText.clear();
    const std::string message = messageName ? messageName : "";
    App_MessageHandler_t handler;
    std::string readError;
    const int rc = nxdbSelectOne<App_MessageHandler>(
        tran, handler, &readError, "messagename = %s AND type = %s AND enabled > 0 AND executedby = %s",
        message.c_str(), type ? type : "", NX_BL_EXECUTOR);
    // A missing row gets its own result, -1, so that the caller can go on without a workflow,
    // while a failed lookup returns the database's code and counts as an error.
    if (rc == NXDB_NO_ROW) {
        log.LogMessageV(function, NX_LOG_INFO, "No active Workflow mapped to message [%s] is found", message.c_str());
        return -1;
    }
    if (rc != NXDB_OK) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to get active Workflow mapped to message [%s]: %s",
                        message.c_str(), readError.c_str());
        return rc;
    }
    const std::string name = handler.workflowname;
    log.LogMessageV(function, NX_LOG_INFO, "Start Business Logic Workflow [%s]", name.c_str());
    // The request is nested as markup, not as escaped text, so `xml` has to be well-formed XML
    // that can stand inside another element. runWorkflow passes a freshly serialized request.
    const std::string input = "<inputs><requestXML>" + xml + "</requestXML></inputs>";
    log.LogMessageV(function, NX_LOG_DEBUG, "Workflow [%s] input string:", name.c_str());
    log.LogXMLString(function, input, NX_LOG_DEBUG, NX_XML_PLAIN);

    std::string output;
    const int result = RunWorkflow(name.c_str(), userId, input.c_str(), nullptr, wait, output, errorText, tran);
    // A handler row may name a workflow that the runner does not find; that gives the same -1 as
    // having no row.
    if (result == NXDB_NO_ROW)
        return -1;
    if (result != 0) {
        log.LogMessageV(function, NX_LOG_ERROR, "Workflow [%s] returned %d", name.c_str(), result);
        return result;
    }
    log.LogMessageV(function, NX_LOG_DEBUG, "The Laptop Registration Workflow job was successfully %s",
                    wait ? "completed" : "initiated");
    // Nothing was waited for, so there is no output to read: `xml` keeps its value and 0 means
    // only that the job was started.
    if (!wait)
        return 0;

    // The outputs come wrapped in a response, or on their own.
    App::RegisterSubsystem();
    using Outputs = App::BusinessLogicWorkFlowOutputs;
    Outputs outputs;
    App::BusinessLogicWorkFlowResponse response;
    std::string parseError;
    // The wrapped form is tried first. Only when that parse fails is the same text read as bare
    // outputs, and if this fails too, the second parse's error is logged and its code returned.
    if (response.unserialize(output) == CN_CODEC_OK) {
        const auto* wrapped = response.getObjectAccessor<Outputs>(App::BusinessLogicWorkFlowResponse::outputs, false);
        // A response that parses but holds no outputs ends here with 1; the bare form is not tried
        // for it.
        if (wrapped == nullptr) {
            logQuoting(log, NX_LOG_ERROR, "Failed to get business workflow output: " + output);
            return 1;
        }
        outputs = *wrapped;
    } else if (const int parsed = outputs.unserialize(output, {}, &parseError); parsed != CN_CODEC_OK) {
        logQuoting(log, NX_LOG_ERROR, "Failed to get workflow output: " + parseError);
        return parsed;
    }

    // This happens before the return code is looked at, so a workflow that reports failure with
    // code 3 can still have replaced the caller's `xml`.
    if (outputs.isSet(Outputs::outputXML))
        xml = outputs.getstring(Outputs::outputXML);
    // Outputs without a return code count as success, and a return string beside them is not read.
    if (!outputs.isSet(Outputs::returnCode))
        return 0;
    // The string is copied whatever the code is, so `errorText` may hold text even when the result
    // is 0. Callers must go by the result, not by whether the text is empty.
    if (outputs.isSet(Outputs::returnString))
        errorText = outputs.getstring(Outputs::returnString);
    const int returnCode = static_cast<int>(outputs.getint64(Outputs::returnCode));
    // Code 2 depends on the output: with an outputXML it becomes 0, without one it stays 2. Codes
    // 0 and 1 both give 0, code 3 stays 3, and any other code, such as 7, is logged as invalid and
    // passed on.
    switch (returnCode) {
    case 0: // no code to speak of counts as success
    case 1:
        return 0;
    case 2:
        if (outputs.isSet(Outputs::outputXML)) {
            logQuoting(log, NX_LOG_DEBUG, "Workflow [" + name + "] returned XML: " + xml);
            return 0;
        }
        logQuoting(log, NX_LOG_ERROR, "Workflow [" + name + "] did not return outputXML: " + output);
        return 2;
    case 3:
        if (outputs.isSet(Outputs::returnString))
            logQuoting(log, NX_LOG_ERROR, "Workflow [" + name + "] returned: " + errorText);
        else
            logQuoting(log, NX_LOG_ERROR, "Workflow [" + name + "] did not return return string: " + output);
        return 3;
    default:
        log.LogMessageV(function, NX_LOG_ERROR, "Workflow [%s] returned invalid returnCode %d", name.c_str(),
                        returnCode);
        return returnCode;
    }
}

// Builds the input by hand, starts the job without waiting and reports only whether it could be
// started. What the job does later is not seen here. Null names are sent as empty elements.
bool RunClientRegWorkflow(std::uint64_t clientId, const char* clientName, const char* userLogin,
                          const char* hubnodeClientName, std::uint64_t localeId, DBtran* tran, const int& xmlRequestId)
{
    NXKelLog log("");
    const char* const function = "RunClientRegWorkflow";
    // The workflow runs as the administrator.
    const int user = EvSecurityMgr::getAdminUserId(tran);

    // Names come from the request: each value is escaped, so that it reaches
    // the workflow as data and never as markup.
    std::string input = "<inputs>\n<clientId>" + std::to_string(clientId) + "</clientId>\n<clientName>";
    // The escaped text is appended to `input` straight after the opening tag, so the order of
    // these calls and the tags around them must be kept.
    bool escaped = CNEscapeXmlText(clientName ? clientName : "", input);
    input += "</clientName>\n<userLogin>";
    // Once the client name has failed, the login is not escaped at all. The input is then
    // incomplete, but the check below returns before it is used.
    escaped = escaped && CNEscapeXmlText(userLogin ? userLogin : "", input);
    input += "</userLogin>\n<kelXmlRequestId>" + std::to_string(xmlRequestId) + "</kelXmlRequestId>\n</inputs>\n";
    const std::string client = clientName ? clientName : "";
    if (!escaped) {
        log.LogMessageV(function, NX_LOG_ERROR, "The Laptop Registration Workflow job was failed for client [%s]",
                        client.c_str());
        return false;
    }
    logQuoting(log, NX_LOG_INFO,
               std::string("Start Workflow job [") + NX_REGISTRATION_WORKFLOW + "] for user [" + std::to_string(user) +
                   "] with input [" + input + "]");

    std::string output;
    std::string errorText;
    const int result =
        RunWorkflow(NX_REGISTRATION_WORKFLOW, user, input.c_str(), hubnodeClientName, false, output, errorText, tran);
    // A site that has not defined this workflow is not in error: the missing workflow is logged
    // and the caller gets true, as for a started one.
    if (result == 0 || result == NXDB_NO_ROW) {
        log.LogMessageV(function, NX_LOG_DEBUG, "The Laptop Registration Workflow job was %s for client [%s]",
                        result == 0 ? "successfully initiated" : "not found", client.c_str());
        return true;
    }
    // Only a positive result raises a console event. Other failures leave just the log line below
    // and return false.
    if (result > 0) {
        unsigned long long locale = localeId;
        long long messageId = NX_MSG_REGISTRATION_WORKFLOW_FAILED;
        log.SendEventToConsole(locale, messageId, 1, "%s", errorText.c_str());
    }
    log.LogMessageV(function, NX_LOG_ERROR, "The Laptop Registration Workflow job was failed for client [%s]",
                    client.c_str());
    return false;
}

namespace {

// The state of one pre-processing run.
class Preprocessor {
public:
    // Until a workflow gives an output, m_current is the request itself. The last four arguments
    // are kept as references to the caller's variables, so the object must not outlive the call
    // that created it.
    Preprocessor(ClientSetup* request, bool localRegistrationDisabled, std::string& xml, bool& namesChanged,
                 int& targetDomain, std::string& errorText)
        : m_request(request), m_current(request), m_localAllowed(!localRegistrationDisabled), m_xml(xml),
          m_namesChanged(namesChanged), m_targetDomain(targetDomain), m_errorText(errorText)
    {
    }

    // Takes the run through its steps in a fixed order: first user, decision on the workflow,
    // workflow, its target, final user, and last the user id written into the request. Each step
    // relies on members that the earlier ones have set.
    int run();

private:
    static constexpr const char* kFunction = "PreprocessRequestXML";

    void resolveUser();
    void runWorkflow();
    void followWorkflowOutput();
    void checkUser();

    // Not owned. It stays unchanged by the workflow, whose rewrite is parsed into m_output.
    ClientSetup* m_request;
    // The request every later step works on: the workflow's output once it
    // has given one.
    ClientSetup* m_current;
    // Owns the rewrite that m_current then points to. It is declared before the caches, so it is
    // destroyed after them, and m_outputCache is not left with a pointer to a dead request.
    std::unique_ptr<ClientSetup> m_output;
    // Starts as the inverse of the caller's flag; followWorkflowOutput can turn it on when the
    // workflow confirms the Hubnode.
    bool m_localAllowed;
    std::string& m_xml;
    bool& m_namesChanged;
    int& m_targetDomain;
    std::string& m_errorText;

    NXKelLog m_log{""};
    // Both caches are given its address, so it has to stay declared ahead of them to outlive them.
    DBtran m_tran{false};
    NXCache m_cache;
    // A fresh cache over the workflow's output when its account differs.
    std::unique_ptr<NXCache> m_outputCache;
    // Starts as "no row", which is neither 0 nor a failure: a run whose workflow is skipped goes
    // on just as one with no workflow bound.
    int m_status = NXDB_NO_ROW;
    int m_operation = 0;
    int m_userId = 0;
    std::string m_account;
    // Set only for a request that is not from a remote peer, when authentication is off and
    // neither a push job nor the map gave the user.
    bool m_rememberUser = false;
    bool m_remote = false;
    // What the request said before the workflow ran.
    std::string m_clientName;
    std::string m_hnHostName;
    std::string m_hnClientName;
};

int Preprocessor::run()
{
    m_targetDomain = 0;
    m_remote = m_request->getOrigin() == CNMessageOrigin::RemotePeer;
    m_cache.SetDBTran(&m_tran);
    m_cache.SetClientSetup(m_request);
    NXInstallManager::KELOperationType operation{};
    // An operation that cannot be read leaves m_operation at 0 and does not stop the run.
    if (XmlUtils::GetOperationType(m_request, operation) == 0)
        m_operation = static_cast<int>(operation);
    m_cache.SetClientOperation(m_operation);

    // The request's login may wait (for its address's turn, or out of a
    // back-off), and the workflow is waited for: both happen outside the
    // transaction, so that nothing another thread, a peer or a program
    // decides keeps a database connection held. The transaction only reads
    // what decides whether the workflow runs; the reads after it run on
    // their own.
    resolveUser();
    // The isolation has to be chosen before the transaction starts.
    m_tran.setIsolationType(kPreprocessIsolation);
    if (const int started = m_tran.startTran(); started != NXDB_OK) {
        m_errorText = "Failed to start DB transaction";
        m_log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to start DB transaction. Error [%s]",
                          m_tran.getErrorStr(started));
        return NX_MSG_PREPROCESS_WORKFLOW_FAILED;
    }
    const bool workflowNeeded = isPreconfigWorkflowNeeded(&m_cache);
    if (const int committed = m_tran.commitTran(); committed != NXDB_OK) {
        m_errorText = "Failed to commit DB transaction";
        m_log.LogMessage(kFunction, NX_LOG_ERROR, m_errorText);
        return NX_MSG_PREPROCESS_WORKFLOW_FAILED;
    }
    if (workflowNeeded)
        runWorkflow();
    // Status 0 means that a workflow ran and its output was parsed into m_current. With no
    // workflow or a failed one there is nothing to follow, and the target stays 0.
    if (m_status == 0)
        followWorkflowOutput();

    // The client belongs elsewhere: -1 or, for example, 3 returns here, while 0, 1 and 2 go on
    // locally. No user id is written in that case, so m_xml keeps the text that runWorkflow left.
    if (m_targetDomain == -1 || m_targetDomain > 2) {
        m_log.LogMessageV(kFunction, NX_LOG_DEBUG, "Different target HN [%d] is returned by workflow", m_targetDomain);
        return 0;
    }
    // Tested after the redirect, so a client that may not register here can still be sent to
    // another server. It also comes before the failure test, so with local registration disabled
    // the result is 1 even if the workflow failed.
    if (!m_localAllowed)
        return NX_PREPROCESS_LOCAL_REGISTRATION_DISABLED;

    if (m_status == NX_MSG_PREPROCESS_WORKFLOW_FAILED) {
        m_log.LogMessage(kFunction, NX_LOG_ERROR, "Workflow failed");
        return m_status;
    }
    // The workflow's account, when it put another one in, is logged in
    // here (a login may wait).
    checkUser();
    // checkUser has already filled the error text. Returning here keeps an unresolved user out of
    // both the map and the request.
    if (m_status == static_cast<int>(NX_MSG_NO_USER))
        return m_status;

    m_log.LogMessageV(kFunction, NX_LOG_DEBUG, "User ID is updated to [%d] in the XML request", m_userId);
    // Done after checkUser, which drops the flag when the user turned out to be that of another
    // account.
    if (m_rememberUser)
        UpdateUserAccMap(m_account.c_str(), static_cast<std::uint64_t>(static_cast<std::int64_t>(m_userId)));
    // The user entry is created when the request has none. The id goes into m_current, so it lands
    // in the rewrite if there is one and otherwise in the caller's own request.
    m_current->getObjectAccessor(ClientSetup::user, true)->setint64(NxEntities::UserEntity::userId, m_userId);
    std::string text;
    // Serialized only now, so that the text includes the user id. m_xml is replaced only when this
    // succeeds.
    if (m_current->serialize(text) != CN_CODEC_OK) {
        m_errorText = "Failed to serialize the request";
        m_log.LogMessage(kFunction, NX_LOG_ERROR, m_errorText);
        return NX_MSG_PREPROCESS_WORKFLOW_FAILED;
    }
    m_xml = std::move(text);
    return 0;
}

// Finds the first user from the request as it came in. With authentication on, only the login
// counts; with it off, the push job is asked first, then the map for requests that are not remote,
// then the login.
void Preprocessor::resolveUser()
{
    if (m_cache.GetClientAuthenticationEnabled() != 0) {
        // The account this login is for: a workflow that puts another one
        // into the request has that one logged in (checkUser).
        m_account = m_cache.GetXMLUserAuthAccount(nullptr);
        m_userId = m_cache.GetUserID(false);
        return;
    }
    m_userId = m_cache.GetXMLPushJobUser();
    // A push job settles the user and leaves m_account empty, which later keeps checkUser from
    // logging in the account of a rewritten request.
    if (m_userId != 0)
        return;
    m_account = m_cache.GetXMLUserAuthAccount(nullptr);
    // An account that a remote peer merely names is no identity: the map,
    // filled from other requests of that name, is not asked for it.
    if (!m_remote)
        m_userId = static_cast<int>(GetUserIDByUserAccMap(m_account.c_str()));
    if (m_userId == 0) {
        m_userId = m_cache.GetUserID(false);
        m_rememberUser = !m_remote;
    }
}

// Leaves one of three outcomes in m_status: 0 with m_output set, -1 when no workflow applies, or
// the single failure code that run() tests for.
void Preprocessor::runWorkflow()
{
    // These names are the baseline that followWorkflowOutput compares with the rewrite.
    m_clientName = firstClientName(m_request);
    XmlUtils::GetHNHostName(m_request, m_hnHostName);
    XmlUtils::GetHNClientName(m_request, m_hnClientName);
    const int locale = m_cache.GetLocaleID();
    std::string text;
    if (m_request->serialize(text) != CN_CODEC_OK) {
        m_errorText = "Failed to serialize the request";
        m_log.LogMessage(kFunction, NX_LOG_ERROR, m_errorText);
        m_status = NX_MSG_PREPROCESS_WORKFLOW_FAILED;
        return;
    }
    m_xml = std::move(text);
    // m_xml is both input and output here. The null transaction keeps the wait for the workflow
    // outside m_tran, which run() has already committed.
    m_status = RunBusinessLogicWorkflow(NX_BL_MESSAGE_CLIENT_SETUP, NX_BL_TYPE_PRE_PROCESS, m_xml, m_errorText, true,
                                        m_userId, static_cast<std::uint64_t>(locale), nullptr);
    // No workflow is bound: m_current stays the request, and m_xml holds its plain serialization.
    if (m_status == -1)
        return;
    if (m_status != 0) {
        logQuoting(m_log, NX_LOG_ERROR,
                   std::string("Failed to run business logic workflow [") + NX_BL_MESSAGE_CLIENT_SETUP +
                       "]: " + m_errorText);
        // Database, workflow and return-code failures are all folded into one code. The original
        // value is gone after this, and its text remains in m_errorText.
        m_status = NX_MSG_PREPROCESS_WORKFLOW_FAILED;
        return;
    }
    // The rewrite stands in for the request it came from: it keeps that
    // request's origin.
    auto output = std::make_unique<ClientSetup>();
    output->setOrigin(m_request->getOrigin());
    // When the workflow succeeded without an output XML, m_xml still holds the request's own text,
    // and this yields a parsed copy of it. A parse failure leaves m_current on the request.
    if (output->unserialize(m_xml) != CN_CODEC_OK) {
        m_errorText = "Failed to unserialize workflow output XML";
        m_log.LogMessage(kFunction, NX_LOG_ERROR, m_errorText);
        m_log.LogXMLString(kFunction, m_xml, NX_LOG_ERROR, NX_XML_RESPONSE);
        m_status = NX_MSG_PREPROCESS_WORKFLOW_FAILED;
        return;
    }
    m_output = std::move(output);
    m_current = m_output.get();
}

// Reads three things from the rewrite: where the client should go, whether it may register here
// after all, and whether its name was changed.
void Preprocessor::followWorkflowOutput()
{
    int entityType = 0;
    if (XmlUtils::GetHNType(m_current, entityType) == 0 && entityType == kHubnodeEntityType) {
        std::string kept = m_hnClientName;
        std::string now;
        // Like is compared with like: the client names when the request had one, otherwise the
        // host names. With "hub1" before, "HUB1" is the same Hubnode and "hub2" a different one.
        if (!kept.empty()) {
            XmlUtils::GetHNClientName(m_current, now);
        } else {
            kept = m_hnHostName;
            XmlUtils::GetHNHostName(m_current, now);
        }
        if (!sameNoCase(kept, now)) {
            m_log.LogMessageV(kFunction, NX_LOG_DEBUG, "HN name [%s] is changed by workflow to [%s]", kept.c_str(),
                              now.c_str());
            m_targetDomain = -1;
        } else {
            m_log.LogMessage(kFunction, NX_LOG_DEBUG, "Enable local register");
            // The workflow kept this Hubnode, and that overrides the caller's flag that local
            // registration is disabled.
            m_localAllowed = true;
        }
    } else {
        std::string hostName;
        // The host name is looked up only when the rewrite gives no domain id or one of 1 or less.
        // An id of 5 is used as it stands, without a database read.
        if ((XmlUtils::GetHNID(m_current, m_targetDomain) != 0 || m_targetDomain <= 1) &&
            XmlUtils::GetHNHostName(m_current, hostName) == 0 && !hostName.empty()) {
            APP_OrbisInfo_t row;
            // This overwrites the workflow's 0 with the lookup's result. A host that is not found
            // leaves the target as it was, and run() goes on, since it tests only for the
            // workflow's failure code.
            m_status = nxdbSelectOne<APP_OrbisInfo>(&m_tran, row, nullptr, "OBHostName = %s", hostName.c_str());
            if (m_status == NXDB_OK)
                m_targetDomain = row.orbisId;
        }
    }
    const std::string clientName = firstClientName(m_current);
    if (!sameNoCase(clientName, m_clientName)) {
        m_log.LogMessageV(kFunction, NX_LOG_DEBUG, "Client name [%s] is changed by workflow to [%s]",
                          m_clientName.c_str(), clientName.c_str());
        m_namesChanged = true;
    }
}

// Settles the final user. Without one, the request may still pass with an authcode or because it
// needs no user; otherwise m_status becomes the "no user" code.
void Preprocessor::checkUser()
{
    m_log.LogMessageV(kFunction, NX_LOG_DEBUG, "User is [%d]", m_userId);
    NXCache* userCache = &m_cache;
    if (m_output) {
        // The workflow may have put another account into the request: its user
        // is worked out afresh, on a cache that has not logged anyone in yet.
        m_outputCache = std::make_unique<NXCache>();
        m_outputCache->SetDBTran(&m_tran);
        m_outputCache->SetClientSetup(m_current);
        m_outputCache->SetClientOperation(m_operation);
        const std::string account = m_outputCache->GetXMLUserAuthAccount(nullptr);
        // Both accounts must be known and differ. "alice" rewritten to "ALICE" keeps the user
        // already found, while "bob" is logged in afresh, and a failed login then leaves 0 for the
        // tests below.
        if (!account.empty() && !m_account.empty() && !sameNoCase(account, m_account)) {
            userCache = m_outputCache.get();
            m_userId = userCache->GetUserID(false);
            // The id belongs to the new account, not to the one the map
            // would file it under.
            m_rememberUser = false;
        }
    }
    if (m_userId != 0)
        return;
    std::string authcode;
    // The authcode stands in for a user, so m_userId stays 0 and that 0 is written into the
    // request.
    if (XmlUtils::GetOrganizationAuthcode(m_current, authcode) == 0 && !authcode.empty()) {
        m_log.LogMessage(kFunction, NX_LOG_INFO,
                         "AuthCode is present in request. Proceeding with the install request.");
        return;
    }
    // userCache is the cache that made the last login, so the requirement and the login error both
    // belong to the account in force.
    if (userCache->GetClientAuthenticationEnabled() != 0 && userCache->IsUserIdRequiredRequest()) {
        // The requester is told what the client needs: the answer of its
        // login when it brought one that failed, else that secure agent
        // install asks a login, an authcode or a push-install job.
        const char* loginError = userCache->GetUserLoginError();
        // A login counts as failed only when the request names an account and there is error text.
        // The pointer is tested before it is read, as it may be null.
        const bool loginFailed = !userCache->GetXMLUserAuthAccount(nullptr).empty() && loginError && *loginError;
        std::string client;
        XmlUtils::GetClientName(m_current, 0, client);
        if (loginFailed) {
            m_errorText = loginError;
        } else if (!client.empty()) {
            char text[1024] = {};
            EvGetLocText(NX_MSG_NEW_CLIENT_NEEDS_USER, text, sizeof text,
                         static_cast<unsigned long>(userCache->GetLocaleID()), client.c_str());
            m_errorText = text;
        } else {
            m_errorText = "Unable to get user ID";
        }
        m_log.LogMessageV(kFunction, NX_LOG_ERROR, "Unable to get user ID for client [%s]: %s", client.c_str(),
                          loginFailed ? loginError
                                      : "secure agent install is on and the request brings no login, authcode or "
                                        "push-install job");
        m_status = static_cast<int>(NX_MSG_NO_USER);
        return;
    }
    // No user was found and none is required. The request gets -1, which differs from the 0 that a
    // request with an authcode carries.
    m_userId = -1;
}

} // namespace

int PreprocessRequestXML(ClientSetup* request, bool localRegistrationDisabled, std::string& xml, bool& namesChanged,
                         int& targetDomain, std::string& errorText)
{
    // Set before the null check, so the caller reads a defined target even when there is no
    // request.
    targetDomain = 0;
    if (request == nullptr) {
        errorText = "No request to pre-process";
        return NX_MSG_PREPROCESS_WORKFLOW_FAILED;
    }
    // The temporary lives until run() has returned, so the references it keeps to these arguments
    // stay valid throughout.
    return Preprocessor(request, localRegistrationDisabled, xml, namesChanged, targetDomain, errorText).run();
}
