// Auto-registration of new clients: the decision of a new client's target
// domain, the registration data written into the installer's request or the
// answer, and the rows of APP_RegisterClient and APP_OrbisInfo.
#include "lifecycle/NXAutoRegister.h"
#include "include/NXInstallManagerApi.h"

#include <ctime>
#include <string>

#include "application/NXInstallMgrSurvey.h"
#include "application/NXInstallMgrWorkflow.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallXmlUtils.h"
#include "include/Db/Tbl/APP_Orbis.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CNMessageCodec.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NxEntitiesMessages.h"

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;

namespace {

// Seconds since 1970, narrowed to int because the created and lastAccessed values are held and
// formatted as int.
int now()
{
    return static_cast<int>(std::time(nullptr));
}

// Lets the callers pass a null name or policy on: a null pointer handed to a %s format or to a
// std::string would be undefined behaviour, so it becomes an empty text first.
const char* orEmpty(const char* text)
{
    return text ? text : "";
}

// Copies a workflow output value into a record column; a value longer than
// the column is refused, never cut.
template <std::size_t N>
bool takeOutput(NXKelLog& log, char (&field)[N], const std::string& value, const char* what, const char* client)
{
    // N is the size of the column's array and includes the terminating null, so a char[64] column
    // takes at most 63 characters, which is also the limit the log line states as N - 1.
    if (APP_RegisterClient_t::setText(field, value))
        return true;
    log.LogMessageV("GetAutoRegWorkflow", NX_LOG_ERROR,
                    "Workflow output [%s] for client [%s] is longer than %d characters and is refused", what, client,
                    static_cast<int>(N - 1));
    return false;
}

} // namespace

// Collects this server's own connection data from its configuration: host name, SQL instance and
// access info. It gives all three or fails at the first one missing. The database is not touched,
// and the other columns of the record are left for the caller to set, as UpdateAutoRegisterHNInfo
// does.
bool GetLocalHNInfo(APP_OrbisInfo_t* info)
{
    NXKelLog log;
    const char* const function = "GetLocalHNInfo";
    if (!info)
        return false;
    const std::string host = NXPI_PlatformBase::getHubnodeHostHostName();
    if (host.empty()) {
        log.LogMessage(function, NX_LOG_ERROR, "Failed to get HN host name from registry");
        return false;
    }
    log.LogMessageV(function, NX_LOG_DEBUG, "HN host name is set to [%s]", host.c_str());
    std::string instance = NXPI_DataBase::getInstance();
    if (instance.empty()) {
        log.LogMessage(function, NX_LOG_INFO, "Failed to get sqlInstance from registry");
        return false;
    }
    // Only the part after the first slash is kept: "host1/inst" has its slash at index 5, so six
    // characters are erased and "inst" remains. A value without a slash is stored whole.
    if (const auto slash = instance.find('/'); slash != std::string::npos)
        instance.erase(0, slash + 1);
    log.LogMessageV(function, NX_LOG_DEBUG, "SQL Instance is set to [%s]", instance.c_str());
    std::string access;
    if (NXPlatformInfo::getPasswordAsV3("Database", "pAccess", access) != 1) {
        log.LogMessage(function, NX_LOG_INFO, "Failed to get SQL access info from registry");
        return false;
    }
    log.LogMessage(function, NX_LOG_DEBUG, "SQL access info is read from registry");
    // The three copies run in order and stop at the first that does not fit, so after a false
    // return the record may be partly filled and must not be used.
    if (!APP_OrbisInfo_t::setText(info->OBHostName, host) || !APP_OrbisInfo_t::setText(info->sqlInstance, instance) ||
        !APP_OrbisInfo_t::setText(info->sqlAccessInfo, access)) {
        log.LogMessage(function, NX_LOG_ERROR, "Local HN info does not fit the connection record");
        return false;
    }
    return true;
}

// Fills the record from the rule row that is active, as the fallback when the workflow gives no
// target. Only the target, the account and the policy columns are copied: the rule's name, flags
// and times stay out, since the record stands for a client and may later be stored under that
// client's name. A rule without a usable target still returns true here; GetAutoRegisterInfo
// judges the target afterwards.
bool GetActiveRule(APP_RegisterClient_t* record, DBtran* tran)
{
    NXKelLog log;
    const char* const function = "GetActiveRule";
    log.LogMessage(function, NX_LOG_INFO, "Start to get auto register client Info");
    if (!record)
        return false;
    APP_RegisterClient_t rule;
    std::string error;
    // Both bits must be set: a rule row whose active bit is cleared is skipped, and so is a
    // client's row without the rule bit.
    const int rc = nxdbSelectOne<APP_RegisterClient>(tran, rule, &error, "(flag & %d) > 0 AND (flag & %d) > 0",
                                                     NX_AUTOREG_FLAG_RULE, NX_AUTOREG_FLAG_ACTIVE);
    if (rc == NXDB_NO_ROW) {
        log.LogMessage(function, NX_LOG_ERROR, "No active rule is found for auto registration");
        return false;
    }
    if (rc != NXDB_OK) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to get active rule for auto registration : %s", error.c_str());
        return false;
    }
    // Same widths on both sides: the copies always fit.
    record->targetOBId = rule.targetOBId;
    APP_RegisterClient_t::setText(record->userName, rule.userName);
    APP_RegisterClient_t::setText(record->password, rule.password);
    APP_RegisterClient_t::setText(record->clientGroup, rule.clientGroup);
    APP_RegisterClient_t::setText(record->subclientPolicy, rule.subclientPolicy);
    APP_RegisterClient_t::setText(record->storagePolicy, rule.storagePolicy);
    return true;
}

// Asks a workflow where the client belongs. The answer's host name is turned into a domain id
// through APP_OrbisInfo, and the account, group and policies are copied when present. Success
// means that the record ends with a target above zero. On false the record may already hold parts
// of the answer, so the caller has to discard or overwrite it; GetAutoRegisterInfo does so by
// running GetActiveRule on the same record.
bool GetAutoRegWorkflow(const char* clientName, APP_RegisterClient_t* record, DBtran* tran)
{
    NXKelLog log;
    const char* const function = "GetAutoRegWorkflow";
    const char* client = orEmpty(clientName);
    if (!record)
        return false;
    std::string input = "<inputs><clientName>";
    // The name is put into XML text, so characters such as & or an angle bracket have to be
    // escaped or they would change the structure of the input. A name that cannot be escaped ends
    // the attempt before the workflow is started.
    if (!CNEscapeXmlText(client, input)) {
        log.LogMessageV(function, NX_LOG_ERROR, "Client name [%s] cannot be sent to a workflow", client);
        return false;
    }
    input += "</clientName></inputs>";
    log.LogMessageV(function, NX_LOG_INFO, "Calling Workflow [%s] to get auto register client Info for client [%s]",
                    NX_AUTOREG_WORKFLOW, client);
    std::string output, errorText;
    if (RunWorkflow(NX_AUTOREG_WORKFLOW, 1, input.c_str(), nullptr, true, output, errorText, tran) != 0)
        return false;
    // The answer may carry the account's password (stored form): it is
    // logged masked.
    std::string masked;
    // When masking fails, a fixed text is logged in place of the raw answer, so a password inside
    // it does not reach the log by this path.
    if (!CNMaskXmlText(output, masked))
        masked = "(not well-formed)";
    log.LogMessageV(function, NX_LOG_DEBUG, "Workflow job for client [%s] is completed: %s", client, masked.c_str());

    // The answer nests a Common::UserPassword inside an NXInstallManager message, so both sets of
    // message types are registered before it is decoded.
    NXInstallManager::RegisterSubsystem();
    Common::RegisterSubsystem();
    NXInstallManager::WorkflowAutoRegClientOutput answer;
    if (const int rc = answer.unserialize(output)) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to unserialize workflow output XML Error [%d]\n", rc);
        return false;
    }
    using Outputs = NXInstallManager::WorkflowAutoRegClientOutputs;
    if (auto* outputs =
            answer.getObjectAccessor<Outputs>(NXInstallManager::WorkflowAutoRegClientOutput::outputs, false)) {
        if (outputs->isSet(Outputs::hubnodeHostName)) {
            const std::string& host = outputs->getstring(Outputs::hubnodeHostName);
            APP_OrbisInfo_t info;
            std::string error;
            const int rc = nxdbSelectOne<APP_OrbisInfo>(tran, info, &error, "OBHostName = %s", host.c_str());
            // A host name with no row is not an error at this point: the target stays as it was,
            // and the check at the end decides. With a fresh record that means no target, and the
            // caller goes on to the active rule. Any other database error fails at once.
            if (rc == NXDB_OK) {
                record->targetOBId = info.orbisId;
            } else if (rc != NXDB_NO_ROW) {
                log.LogMessageV(function, NX_LOG_ERROR, "Failed to get orbis info [%s]: %s\n", host.c_str(),
                                error.c_str());
                return false;
            }
        }
        if (auto* account = outputs->getObjectAccessor<Common::UserPassword>(Outputs::userAccount, false)) {
            if (!takeOutput(log, record->userName, account->getstring(Common::UserPassword::userName), "userName",
                            client) ||
                !takeOutput(log, record->password, account->getpstringobject(Common::UserPassword::password).str(),
                            "password", client))
                return false;
        }
        // An output that the answer leaves out counts as taken and its column keeps its value;
        // only a value that is present and too long stops the chain.
        const auto take = [&](CNFieldKey field, auto& column, const char* name) {
            return !outputs->isSet(field) || takeOutput(log, column, outputs->getstring(field), name, client);
        };
        if (!take(Outputs::clientGroup, record->clientGroup, "clientGroup") ||
            !take(Outputs::subclientPolicy, record->subclientPolicy, "subclientPolicy") ||
            !take(Outputs::storagePolicy, record->storagePolicy, "storagePolicy"))
            return false;
    }
    log.LogMessageV(function, NX_LOG_DEBUG, "got target OB ID = %d", record->targetOBId);
    return record->targetOBId > 0;
}

// Writes the registration data of one target domain into the document. In check mode it fills the
// client entry the request already has; otherwise it builds a new entry with the client's name and
// appends it. Both database rows, and in check mode the entry, are looked up before the first
// write, so a target that cannot be resolved leaves the document as it came.
bool GetRegisterClientInfo(ClientSetup* document, bool checkMode, unsigned long target, const char* clientName,
                           const char* userName, const char* password, const char* storagePolicy,
                           const char* subclientPolicy, const char* clientGroup, DBtran* tran)
{
    NXKelLog log;
    const char* const function = "GetRegisterClientInfo";
    const char* client = orEmpty(clientName);
    if (target == 0) {
        log.LogMessage(function, NX_LOG_ERROR, "Target HN is not set");
        return false;
    }
    if (!document)
        return false;
    const int targetId = static_cast<int>(target);
    // Two rows describe a domain and both are required: APP_Orbis supplies the alias used as the
    // client name of the hubnode, APP_OrbisInfo its host name and the proxy settings.
    APP_Orbis_t orbis;
    std::string error;
    int rc = nxdbSelectOne<APP_Orbis>(tran, orbis, &error, "id = %d", targetId);
    if (rc == NXDB_NO_ROW) {
        log.LogMessageV(function, NX_LOG_ERROR, "No target HN info can be found for [%s]", client);
        return false;
    }
    if (rc != NXDB_OK) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to get target HN info for [%s]: %s", client, error.c_str());
        return false;
    }
    APP_OrbisInfo_t info;
    rc = nxdbSelectOne<APP_OrbisInfo>(tran, info, &error, "orbisid = %d", targetId);
    if (rc == NXDB_NO_ROW) {
        log.LogMessageV(function, NX_LOG_ERROR, "No register HN info can be found for [%s]", client);
        return false;
    }
    if (rc != NXDB_OK) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to get register HN info for [%s]: %s", client, error.c_str());
        return false;
    }

    ClientsComposition added;
    ClientsComposition* entry = &added;
    if (checkMode) {
        entry = XmlUtils::GetClientComposition(document, 0);
        if (!entry) {
            log.LogMessageV(function, NX_LOG_ERROR, "No client entry to fill for [%s]", client);
            return false;
        }
    } else {
        document->setint64(ClientSetup::remoteClient, 1);
        document->setint64(ClientSetup::localeId, 0);
        // The new entry stays a local object while it is filled below, and joins the document's
        // client list only after its policies and group are set.
        added.setXmlWriteFlag(true);
        added.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true)
            ->getObjectAccessor<App::Client>(App::ClientInfo::client, true)
            ->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, true)
            ->setstring(NxEntities::ClientEntity::clientName, client);
    }
    XmlUtils::SetStoragePolicy(entry, orEmpty(storagePolicy));
    XmlUtils::SetSubclientPolicy(entry, orEmpty(subclientPolicy));
    XmlUtils::SetClientGroup(entry, orEmpty(clientGroup));
    // A null userName is how a caller withholds the account: the password is then not looked at
    // either. An empty password is passed on as null, so that an account without one is told apart
    // from an account with an empty text.
    if (userName)
        XmlUtils::SetUserAccountToLogin(document, userName, password && *password ? password : nullptr);
    if (!checkMode && !document->getlistobject(ClientSetup::clients, true)->push_back(added)) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to add the client entry of [%s]", client);
        return false;
    }
    // The hubnode entry is left alone only when a request being checked already points to the
    // local domain. An answer document gets it for the local domain too.
    if (!(checkMode && targetId == NX_LOCAL_ORBIS_ID)) {
        auto* hubnode =
            document->getObjectAccessor<NXInstallManager::HubnodeInfo>(ClientSetup::hubnodeInfo, true)
                ->getObjectAccessor<NxEntities::ClientEntity>(NXInstallManager::HubnodeInfo::hubnodeClient, true);
        hubnode->setstring(NxEntities::ClientEntity::clientName, orbis.aliasName);
        hubnode->setstring(NxEntities::ClientEntity::hostName, info.OBHostName);
    }
    // Proxy data is written only for a domain whose connection type is above zero; the local row
    // that UpdateAutoRegisterHNInfo inserts starts with zero and so adds none.
    if (info.firewallConnectionType > 0)
        XmlUtils::SetFirewallInstall(document, info.ProxyClientName, info.ProxyHostName, info.ProxyPortNumber,
                                     orEmpty(info.FWConfig));
    return true;
}

// Updates the client's row, or inserts it when there is none. For an existing row touchOnly
// changes nothing but the access time; without it the target and both times are replaced and the
// flags are cleared. The account and policy columns of the record reach the table only through the
// insert, so an existing row keeps its own.
bool UpdateAutoRegisterClientInfo(APP_RegisterClient_t* record, bool touchOnly, DBtran* tran)
{
    NXKelLog log;
    const char* const function = "UpdateAutoRegisterClientInfo";
    if (!record)
        return false;
    APP_RegisterClient table(tran);
    int rc = table.setWhere("name = %s", record->name);
    if (rc == NXDB_OK)
        rc = getOneRow(&table);
    const int time = now();
    if (rc == NXDB_OK) {
        // The condition is set again for the update, so that the write is bound to this name
        // whatever the read did with the first one. If this fails, rc carries the error to the
        // check below.
        rc = table.setWhere("name = %s", record->name);
        if (rc == NXDB_OK)
            rc = touchOnly ? table.rowUpdate("lastAccessed = %d", time)
                           : table.rowUpdate("TargetOBId = %d, flag = 0, created = %d, lastAccessed = %d",
                                             record->targetOBId, time, time);
    } else if (rc == NXDB_NO_ROW) {
        // A client's row starts without flag bits, so GetActiveRule cannot pick it as a rule. The
        // flag and times are written into the caller's record as well.
        record->flag = 0;
        record->created = time;
        record->lastAccessed = time;
        table.setValues(record);
        rc = table.rowInsert(false);
    }
    // A failed lookup is an error of its own, never taken for "no row".
    if (rc != NXDB_OK) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to update auto register info for [%s]: %s", record->name,
                        table.getErrorStr(rc));
        return false;
    }
    return true;
}

// Records the data that an installer's own request carries, read from its first client entry. It
// passes touchOnly as true and no transaction: a client already on record has only its access time
// renewed, while an unknown client is inserted with the target, policies and account of the
// request.
bool UpdateAutoRegisterClientInfo(int target, ClientSetup* request)
{
    NXKelLog log;
    const char* const function = "UpdateAutoRegisterClientInfo";
    if (target <= 0) {
        log.LogMessage(function, NX_LOG_ERROR, "Target HN is not set");
        return false;
    }
    if (!request)
        return false;
    // Only a target beyond the local domain needs its firewall data looked at. The result decides
    // nothing but the debug line: registration goes on either way.
    if (target > NX_LOCAL_ORBIS_ID && UpdateFWInfoForTargetHN(request, target, false))
        log.LogMessageV(function, NX_LOG_DEBUG, "Updated FW config info for target HN [%d]", target);

    APP_RegisterClient_t record;
    record.targetOBId = target;
    std::string name, storagePolicy, subclientPolicy, group, account, password;
    XmlUtils::GetClientName(request, 0, name);
    if (name.empty()) {
        log.LogMessage(function, NX_LOG_ERROR, "Client name is not set");
        return false;
    }
    XmlUtils::GetStoragePolicy(request, 0, storagePolicy);
    XmlUtils::GetSubclientPolicy(request, 0, subclientPolicy);
    XmlUtils::GetClientGroup(request, 0, group);
    XmlUtils::GetUserAccountToLogin(request, account, password);
    // The account is the installer's own login: it goes to no other
    // requester of this client's registration data.
    record.installerLogin = account.empty() ? 0 : 1;
    // Values longer than their columns are refused, never cut.
    if (!APP_RegisterClient_t::setText(record.name, name) ||
        !APP_RegisterClient_t::setText(record.storagePolicy, storagePolicy) ||
        !APP_RegisterClient_t::setText(record.subclientPolicy, subclientPolicy) ||
        !APP_RegisterClient_t::setText(record.clientGroup, group) ||
        !APP_RegisterClient_t::setText(record.userName, account) ||
        !APP_RegisterClient_t::setText(record.password, password)) {
        log.LogMessageV(function, NX_LOG_ERROR, "Auto register info for [%s] does not fit its record", name.c_str());
        return false;
    }
    return UpdateAutoRegisterClientInfo(&record, true, nullptr);
}

// Decides the target domain of a client and writes the matching data into the document. The
// client's stored row comes first, then the workflow, then the active rule. In check mode false
// also covers a client that belongs to the local domain, so callers have to read target along with
// the result: it is zero when no decision was reached and holds the domain id once there is one.
bool GetAutoRegisterInfo(ClientSetup* document, unsigned long& target, bool checkMode, const char* clientName,
                         DBtran* tran, const NXAutoRegRequester& requester, bool* accountPasswordWritten)
{
    NXKelLog log;
    const char* const function = "GetAutoRegisterInfo";
    const char* client = orEmpty(clientName);
    target = 0;
    if (accountPasswordWritten)
        *accountPasswordWritten = false;
    log.LogMessage(function, NX_LOG_INFO, "Start to get auto register client Info");
    APP_RegisterClient_t record;
    std::string error;
    const int rc = nxdbSelectOne<APP_RegisterClient>(tran, record, &error, "name = %s", client);
    const bool found = rc == NXDB_OK;
    if (rc == NXDB_NO_ROW) {
        // The order matters: the workflow can answer for this one client, the rule is the same for
        // everybody. Both write to the same record, and the rule replaces the target, account and
        // policy columns, so nothing of a half-read workflow answer is mixed in.
        if (!GetAutoRegWorkflow(client, &record, tran) && !GetActiveRule(&record, tran)) {
            log.LogMessageV(function, NX_LOG_ERROR,
                            "Failed to get auto register info for [%s] by workflow or auto registration rule", client);
            return false;
        }
    } else if (rc != NXDB_OK) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to get auto register info for [%s]: %s", client, error.c_str());
        return false;
    }
    // A negative target is no domain.
    const int targetId = record.targetOBId > 0 ? record.targetOBId : 0;
    // Set before the check mode exits below, so the caller learns the domain even when the result
    // is false. A stored target of -1, for example, is reported as 0.
    target = static_cast<unsigned long>(targetId);
    if (checkMode) {
        // In check mode the request is redirected only to another domain. A target below the local
        // id means there is none, and the local id means that the client stays here; both return
        // before the document or the client's row is changed.
        if (targetId < NX_LOCAL_ORBIS_ID) {
            log.LogMessageV(function, NX_LOG_ERROR, "Auto registration rule is disabled with target orbis [%d]",
                            targetId);
            return false;
        }
        if (targetId == NX_LOCAL_ORBIS_ID) {
            log.LogMessageV(function, NX_LOG_DEBUG, "Client [%s] will be registered to local HN", client);
            return false;
        }
    }
    if (targetId >= NX_LOCAL_ORBIS_ID) {
        // The account goes to an admitted requester; one that an installer's
        // own login gave the row only to a requester logged in as that
        // account.
        bool accountGoes = requester.admitted;
        // The account name is asked for only when the row is marked as an installer's login. A
        // requester that offers no way to ask yields an empty name, and an empty name is refused
        // even if the row's own account is empty too.
        if (accountGoes && record.installerLogin != 0) {
            const std::string account = requester.loggedInAccount ? requester.loggedInAccount() : std::string();
            accountGoes = !account.empty() && account == record.userName;
            if (!accountGoes)
                log.LogMessageV(function, NX_LOG_DEBUG,
                                "The account of [%s] is an installer's own login and goes to no other requester",
                                client);
        }
        // Passing null for the user name keeps back the password as well, although record.password
        // is still handed over: GetRegisterClientInfo uses it only together with a name. The
        // policies and the group go out in either case.
        if (!GetRegisterClientInfo(document, checkMode, target, client, accountGoes ? record.userName : nullptr,
                                   record.password, record.storagePolicy, record.subclientPolicy, record.clientGroup,
                                   tran))
            return false;
        // Reported only after the document was filled, and on the same two conditions under which
        // the password is written: the account goes out and its password is not empty.
        if (accountPasswordWritten)
            *accountPasswordWritten = accountGoes && record.password[0] != '\0';
    }

    // What follows is bookkeeping. The decision is made and the document is filled, so a failure
    // to renew the access time or to keep the row is logged and the result stays true.
    if (found) {
        APP_RegisterClient table(tran);
        int updated = table.setWhere("name = %s", record.name);
        if (updated == NXDB_OK)
            updated = table.rowUpdate("lastAccessed = %d", now());
        if (updated != NXDB_OK)
            log.LogMessageV(function, NX_LOG_ERROR, "Failed to update last access time for [%s]: %s", record.name,
                            table.getErrorStr(updated));
    } else if (!requester.admitted) {
        log.LogMessageV(function, NX_LOG_DEBUG,
                        "Auto register info for [%s] is not kept for a requester that is not authenticated", client);
    } else if (!APP_RegisterClient_t::setText(record.name, client)) {
        log.LogMessageV(function, NX_LOG_ERROR, "Client name [%s] is too long to keep its auto register info", client);
    } else {
        // The client keeps the target it was sent to from now on; a failed
        // write is logged there and does not change the decision.
        UpdateAutoRegisterClientInfo(&record, false, tran);
    }
    return true;
}

// Adds status bits to a client's row. A name without a row is reported as a failure; no row is
// created for it.
bool UpdateClientAutoRegisterStatus(const char* clientName, unsigned long status, DBtran* tran)
{
    NXKelLog log;
    const char* const function = "UpdateClientAutoRegisterStatus";
    const char* client = orEmpty(clientName);
    const int value = static_cast<int>(status);
    log.LogMessageV(function, NX_LOG_DEBUG, "Start to update auto register client [%s] with status [%d]", client,
                    value);
    APP_RegisterClient table(tran);
    int rc = table.setWhere("name = %s", client);
    // The bits are combined with those already stored, and none is cleared: a flag of 4 with
    // status 1 becomes 5, and repeating the call leaves it at 5.
    if (rc == NXDB_OK)
        rc = table.rowUpdate("flag = (flag | %d)", value);
    if (rc != NXDB_OK) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to update auto register client [%s] with status [%d]: %s",
                        client, value, rc == NXDB_NO_ROW ? "no such client" : table.getErrorStr(rc));
        return false;
    }
    log.LogMessageV(function, NX_LOG_INFO, "Successfully updated auto register client [%s] with status [%d]", client,
                    value);
    return true;
}

// Makes sure that auto registration has its two base rows: this server as the local domain,
// refreshed from the configuration at each call, and a default rule that points to it. Both are
// written in one transaction, so a failure at the rule also undoes the change to the domain row.
// Calling it again is harmless to the rule, which is added only when missing.
extern "C" bool UpdateAutoRegisterHNInfo()
{
    NXKelLog log;
    const char* const function = "UpdateAutoRegisterHNInfo";
    DBtran tran(false);
    tran.setArithAbort(true);
    tran.setHint(DB_HINT_WRITE);
    if (const int rc = tran.startTran()) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to start DB transaction: %s", tran.getErrorStr(rc));
        return false;
    }
    // Each exit between the start of the transaction and the commit goes through here, so no error
    // path leaves the transaction open.
    auto fail = [&tran]() {
        tran.rollbackTran();
        return false;
    };

    APP_OrbisInfo info(&tran);
    int rc = info.setWhere("orbisid = %d", NX_LOCAL_ORBIS_ID);
    if (rc == NXDB_OK)
        rc = getOneRow(&info);
    // A missing row is a normal outcome and leads to the insert below; any other result means the
    // state of the table is unknown, and nothing is written.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        log.LogMessageV(function, NX_LOG_INFO, "Failed to get auto register Orbis info: %s", info.getErrorStr(rc));
        return fail();
    }
    APP_OrbisInfo_t local;
    if (!GetLocalHNInfo(&local)) {
        log.LogMessage(function, NX_LOG_INFO, "Failed to get Local HN info from registry");
        return fail();
    }
    // Kept in its own variable because rc is reused by the write, while the choice of branch and
    // the wording of the error line still depend on what the lookup found.
    const bool update = rc == NXDB_OK;
    if (update) {
        log.LogMessage(function, NX_LOG_INFO, "Local HN is already saved as default destination HN in DB. Update it..");
        rc = info.setWhere("orbisid = %d", NX_LOCAL_ORBIS_ID);
        if (rc == NXDB_OK)
            rc = info.rowUpdate("OBHostName = %s, sqlInstance = %s, sqlAccessInfo = %s", local.OBHostName,
                                local.sqlInstance, local.sqlAccessInfo);
    } else {
        log.LogMessage(function, NX_LOG_INFO, "Adding auto register Orbis info");
        // GetLocalHNInfo fills only the host, instance and access columns, so the key and the
        // connection settings are set here before the insert. The update above leaves the stored
        // connection settings as they are.
        local.orbisId = NX_LOCAL_ORBIS_ID;
        local.firewallConnectionType = 0;
        local.ProxyPortNumber = 0;
        info.setValues(&local);
        rc = info.rowInsert(false);
    }
    // A domain row that could not be written is not committed half-done.
    if (rc != NXDB_OK) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to %s default destination HN in DB: %s",
                        update ? "update" : "add", info.getErrorStr(rc));
        return fail();
    }

    APP_RegisterClient rule(&tran);
    // The active bit is not part of the condition: a default rule that has been switched off still
    // counts as present, and is neither added a second time nor switched on again.
    rc = rule.setWhere("name = '%s' AND (flag & %d) > 0", NX_AUTOREG_DEFAULT_RULE, NX_AUTOREG_FLAG_RULE);
    if (rc == NXDB_OK)
        rc = getOneRow(&rule);
    if (rc == NXDB_NO_ROW) {
        APP_RegisterClient_t added;
        APP_RegisterClient_t::setText(added.name, NX_AUTOREG_DEFAULT_RULE);
        added.targetOBId = NX_LOCAL_ORBIS_ID;
        // GetActiveRule looks for both bits, so a new default rule takes effect at once and sends
        // clients with no row and no workflow answer to the local domain.
        added.flag = NX_AUTOREG_FLAG_RULE | NX_AUTOREG_FLAG_ACTIVE;
        added.created = now();
        added.lastAccessed = 0;
        rule.setValues(&added);
        rc = rule.rowInsert(false);
        if (rc != NXDB_OK)
            log.LogMessageV(function, NX_LOG_ERROR, "Failed to insert default auto registration rule: %s",
                            rule.getErrorStr(rc));
    } else if (rc == NXDB_OK) {
        log.LogMessage(function, NX_LOG_INFO, "Default auto registration rule is already saved in DB");
    } else {
        log.LogMessageV(function, NX_LOG_INFO, "Failed to get default auto registration rule: %s",
                        rule.getErrorStr(rc));
    }
    // Reached with NXDB_OK either because the rule was there or because it was just inserted;
    // anything else rolls back the domain row too.
    if (rc != NXDB_OK)
        return fail();
    if (const int committed = tran.commitTran(false)) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to commit auto register HN info: %s",
                        tran.getErrorStr(committed));
        return false;
    }
    return true;
}
