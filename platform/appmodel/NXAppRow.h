#pragma once
// Shared machinery of the application-manager objects that stand for one row
// of a table of the object model (instances, backup sets, subclients, agent
// rows): the row read by id, getters answering from the row as last read or
// written, setters kept until update writes them in one statement, and the
// named text properties kept beside a row. Column names come from the
// classes' own constant lists, never from callers; every value is bound.
// Each database call first asks the fault-injection hook under the owning
// class's operation name.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/appmodel/NXAppModelResult.h"
#include "platform/db/DBValue.h"

class DBtran;

class NXAppRow {
public:
    // `table` and `columns` are constants of the owning class; the first
    // column is the key (`id`).
    NXAppRow(const char* table, std::vector<const char*> columns, const char* faultOperation, long long id = 0)
        : m_table(table), m_columns(std::move(columns)), m_faultOperation(faultOperation), m_id(id)
    {
    }

    // Reads the row of the current id: 0, 100 when there is none, or an error.
    int lookup(DBtran* tran);
    // Reads the row on first use.
    int ensureLoaded(DBtran* tran) { return m_loaded ? 0 : lookup(tran); }

    int getInt(const char* column, long long& value, DBtran* tran);
    int getText(const char* column, std::string& value, DBtran* tran);
    int getFlag(const char* column, bool& value, DBtran* tran)
    {
        long long number = 0;
        int rc = getInt(column, number, tran);
        if (rc == 0)
            value = number != 0;
        return rc;
    }

    // Kept until update; a later set of the same column replaces it.
    void set(const char* column, DBValue value) { m_pending[column] = std::move(value); }
    // A named property of the row (written by update to its property table),
    // kept until update.
    void setProperty(const std::string& name, std::string value) { m_pendingProps[name] = std::move(value); }
    bool hasPending() const { return !m_pending.empty() || !m_pendingProps.empty(); }

    // Writes the kept columns (and `modified`, when the table has it) and the
    // kept properties to `propTable` keyed by `propKey`; then the row is
    // read again. 0 also when nothing was kept; 100 when the row is gone.
    int update(DBtran* tran, const char* propTable = nullptr, const char* propKey = nullptr);

    long long id() const { return m_id; }
    void setId(long long id)
    {
        m_id = id;
        m_loaded = false;
    }
    bool loaded() const { return m_loaded; }

    int fail(int code, std::string text) { return m_error.remember(code, std::move(text)); }
    int checkFault();
    NXAppModelError& error() { return m_error; }
    const char* faultOperation() const { return m_faultOperation; }

private:
    // The value of `column` as last read (a null for a column the row does not have).
    const DBValue& valueOf(const char* column) const;

    const char* m_table;
    std::vector<const char*> m_columns;
    const char* m_faultOperation;
    long long m_id;
    bool m_loaded = false;
    // The row as last read, by position in m_columns.
    std::vector<DBValue> m_values;
    std::map<std::string, DBValue> m_pending;
    std::map<std::string, std::string> m_pendingProps;
    NXAppModelError m_error;
};

// Named text properties of a row kept in a property table (columns `key`,
// attrName, attrVal): 0 and the value, NX_APPMODEL_NOT_SET when the property
// has no row, or an error code (text in `error`).
int nxamGetProperty(DBtran* tran, const char* table, const char* key, long long keyValue, const std::string& name,
                    std::string& value, std::string& error);
// Writes one property (insert or replace); 0 or an error code.
int nxamSetProperty(DBtran* tran, const char* table, const char* key, long long keyValue, const std::string& name,
                    const std::string& value, std::string& error);

// Seconds since 1970.
long long nxamNow();
