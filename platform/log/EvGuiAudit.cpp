// The audit trail: one record per audited operation and user, with its
// parameters as localized messages with arguments.
#include "platform/log/EvGuiAudit.h"

#include <cstdio>
#include <ctime>

#include "platform/db/DBAfterTranQueue.h"
#include "platform/db/DBResult.h"
#include "platform/db/NXDBQuery.h"
#include "platform/db/NXDBRecord.h"
#include "platform/log/EvMessageText.h"

namespace {

// The audit table (platform/db/schema/0050_audit.sql).
#define EV_GuiAudit_COLUMNS(COL) COL(id, i) COL(auditTime, x) COL(operationId, i) COL(userId, i) COL(localeId, b)
// Builds an audit record from the collected parameters and stores it as one EV_GuiAudit row plus
// one EV_GuiAuditParam row per parameter. addGUIAuditParam only collects; guiAudit formats the
// messages in the record's locale and queues the copy, and insertRecord later writes the rows on
// the transaction the queue hands it.
NXDB_TABLE(EV_GuiAudit, EV_GuiAudit_COLUMNS, .dbName = "EV_GuiAudit", .orderBy = "id", .serialColumn = "id",
           .primaryKey = {"id"})

struct ParamRow {
    int messageId;
    std::string text;
    std::string arguments;
};

// A record as it is written: everything is copied, so that a queued record
// does not depend on its EvGuiAudit object.
struct AuditRow {
    long long time;
    int operationId;
    int userId;
    unsigned long long localeId;
    std::vector<ParamRow> params;
};

// Writes the record before its parameters, which need its id. The first failure stops the work and
// its code is returned; ending the transaction is left to the caller.
int insertRecord(const AuditRow& audit, DBtran& tran)
{
    EV_GuiAudit table(&tran);
    EV_GuiAudit_t* row = table.getDataPtr();
    row->auditTime = audit.time;
    row->operationId = audit.operationId;
    row->userId = audit.userId;
    row->localeId = static_cast<long long>(audit.localeId);
    int rc = table.rowInsert(true);
    if (rc != NXDB_OK)
        return rc;
    // The serial id is read from the row after the insert and links the parameter rows to this
    // record.
    const long long auditId = row->id;
    int position = 0;
    for (const auto& param : audit.params) {
        rc = NXDBQuery(&tran,
                       "INSERT INTO EV_GuiAuditParam (auditId, position, messageId, messageText, arguments) "
                       "VALUES (?, ?, ?, ?, ?)",
                       {DBValue(auditId), DBValue(++position), DBValue(param.messageId), DBValue(param.text),
                        DBValue(param.arguments)},
                       nullptr);
        if (rc != NXDB_OK)
            return rc;
    }
    return NXDB_OK;
}

} // namespace

void EvGuiAudit::addGUIAuditParam(const EvMessageContainer& message, int, int, const char* name, const char* value)
{
    // A null name or value is kept as an empty text.
    m_params.push_back({message, name ? name : "", value ? value : "", {}});
}

int EvGuiAudit::guiAudit(int)
{
    AuditRow audit{static_cast<long long>(std::time(nullptr)), m_operationId, m_userId, m_localeId, {}};
    // The parameters stay in m_params, so a second call on the same object records them again.
    for (const auto& param : m_params) {
        const auto& arguments = param.message.arguments();
        audit.params.push_back({param.message.GetMessageID(),
                                EvMessageText(param.message.GetMessageID(), m_localeId, arguments),
                                EvArgumentsJson(arguments)});
    }
    char what[48];
    std::snprintf(what, sizeof what, "audit record 0x%x", static_cast<unsigned int>(m_operationId));
    // Without a database there is no fallback to the debug log as in EvEvent::raise: the caller
    // gets the code of submit.
    return DBAfterTranQueue::submit(what, [audit](DBtran& tran) { return insertRecord(audit, tran); });
}
