#pragma once
// The audit trail: one record per audited operation (an operation id of the
// message catalogue and the user who did it) with its parameters, each a
// localized message with arguments.
//
// A record is written as one row of EV_GuiAudit and one row of
// EV_GuiAuditParam per parameter (platform/db/schema/0050_audit.sql). It
// goes through the after-transaction queue (DBAfterTranQueue.h): written
// while the thread has a transaction open, it is written once, right after
// that transaction ends, whether it commits or rolls back, so the record of
// a failed operation survives the operation's rollback.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/log/EvEvent.h"

class DBtran;

// A localized message with its arguments: a parameter of an audit record.
class EvMessageContainer : public ArgumentInfo {
public:
    EvMessageContainer() = default;

    // Sets the message id; with `clearArguments` the arguments added so far
    // are dropped.
    void SetMessageID(int messageId, bool clearArguments)
    {
        m_messageId = messageId;
        if (clearArguments)
            Clear();
    }
    int GetMessageID() const { return m_messageId; }

    EvMessageContainer& operator<<(const char* text)
    {
        AddArgument(text ? text : "", EV_ARG_STRING);
        return *this;
    }
    EvMessageContainer& operator<<(const std::string& text) { return *this << text.c_str(); }
    EvMessageContainer& operator<<(std::int64_t number)
    {
        std::int64_t stored = littleEndianLongLong(number);
        AddArgument(&stored, EV_ARG_INT64);
        return *this;
    }
    EvMessageContainer& operator<<(int number) { return *this << static_cast<std::int64_t>(number); }

private:
    int m_messageId = 0;
};

// A parameter as the audit record keeps it.
struct EvGuiParam {
    EvMessageContainer message;
    std::string name;
    std::string value;
    std::string reserved;
};

class EvGuiAudit {
public:
    // `tran` is the caller's transaction; the record waits for the thread's
    // open transaction (this one or the one it joined) to end.
    explicit EvGuiAudit(DBtran* tran) : m_tran(tran) {}
    ~EvGuiAudit() = default;

    void setLocaleId(unsigned long long localeId) { m_localeId = localeId; }

    // The audited operation and the user who did it.
    void setGUIAuditOperation(int operationId, int userId)
    {
        m_operationId = operationId;
        m_userId = userId;
    }

    // Adds a parameter: a copy of the message as it is now (a container may
    // be re-used for the next one). `kind`, `flags`, `name` and `value` are
    // accepted for the callers (which pass 0, 0, null, null); the names are
    // kept with the parameter and not written.
    void addGUIAuditParam(const EvMessageContainer& message, int kind, int flags, const char* name, const char* value);

    // Writes (or queues) the record with the parameters added so far; `reserved`
    // is not used (callers pass 0). EV_EVENT_OK when written or queued, else
    // the database layer's error code; a queued record that cannot be
    // written goes to the table layer's error log.
    int guiAudit(int reserved);

private:
    DBtran* m_tran;
    int m_operationId = 0;
    int m_userId = 0;
    unsigned long long m_localeId = 0;
    std::vector<EvGuiParam> m_params;
};
