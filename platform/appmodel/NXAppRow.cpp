#include "platform/appmodel/NXAppRow.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

long long nxamNow()
{
    return static_cast<long long>(std::time(nullptr));
}

int NXAppRow::checkFault()
{
    if (int rc = NxFaultInjection::check(m_faultOperation))
        return m_error.remember(rc, "injected failure");
    return 0;
}

int NXAppRow::lookup(DBtran* tran)
{
    if (int rc = checkFault())
        return rc;
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        sql += (i ? ", " : "") + std::string(m_columns[i]);
    sql += " FROM " + std::string(m_table) + " WHERE id = ?";
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran, sql, {m_id}, &rows, &error);
    if (rc == NXDB_NO_ROW) {
        m_loaded = false;
        return m_error.remember(rc, std::string("No row ") + std::to_string(m_id) + " in " + m_table);
    }
    if (rc != NXDB_OK)
        return m_error.remember(rc, error);
    m_values = std::move(rows[0]);
    m_values.resize(m_columns.size());
    m_loaded = true;
    return 0;
}

const DBValue& NXAppRow::valueOf(const char* column) const
{
    static const DBValue none;
    for (std::size_t i = 0; i < m_columns.size() && i < m_values.size(); ++i)
        if (std::strcmp(m_columns[i], column) == 0)
            return m_values[i];
    return none;
}

int NXAppRow::getInt(const char* column, long long& value, DBtran* tran)
{
    if (int rc = ensureLoaded(tran))
        return rc;
    const DBValue& v = valueOf(column);
    value = v.type == DBValue::Int ? v.i : 0;
    return 0;
}

int NXAppRow::getText(const char* column, std::string& value, DBtran* tran)
{
    if (int rc = ensureLoaded(tran))
        return rc;
    value = valueOf(column).s;
    return 0;
}

int NXAppRow::update(DBtran* tran, const char* propTable, const char* propKey)
{
    if (!hasPending())
        return 0;
    if (int rc = checkFault())
        return rc;
    std::string error;
    if (!m_pending.empty()) {
        std::string sql = "UPDATE " + std::string(m_table) + " SET ";
        std::vector<DBValue> params;
        for (const auto& [column, value] : m_pending) {
            sql += (params.empty() ? "" : ", ") + column + " = ?";
            params.push_back(value);
        }
        const bool hasModified = std::any_of(m_columns.begin(), m_columns.end(),
                                             [](const char* c) { return std::strcmp(c, "modified") == 0; });
        if (hasModified && !m_pending.count("modified")) {
            sql += ", modified = ?";
            params.emplace_back(nxamNow());
        }
        sql += " WHERE id = ?";
        params.emplace_back(m_id);
        int rc = NXDBQuery(tran, sql, params, nullptr, &error);
        if (rc == NXDB_NO_ROW)
            return m_error.remember(rc, std::string("No row ") + std::to_string(m_id) + " in " + m_table);
        if (rc != NXDB_OK)
            return m_error.remember(rc, error);
    }
    if (propTable)
        for (const auto& [name, value] : m_pendingProps)
            if (int rc = nxamSetProperty(tran, propTable, propKey, m_id, name, value, error))
                return m_error.remember(rc, error);
    m_pending.clear();
    m_pendingProps.clear();
    return lookup(tran);
}

int nxamGetProperty(DBtran* tran, const char* table, const char* key, long long keyValue, const std::string& name,
                    std::string& value, std::string& error)
{
    NXDBRows rows;
    int rc = NXDBQuery(tran,
                       "SELECT attrVal FROM " + std::string(table) + " WHERE " + key + " = ? AND attrName = ?",
                       {keyValue, name}, &rows, &error);
    if (rc == NXDB_NO_ROW)
        return NX_APPMODEL_NOT_SET;
    if (rc != NXDB_OK)
        return rc;
    value = rows[0][0].s;
    return 0;
}

int nxamSetProperty(DBtran* tran, const char* table, const char* key, long long keyValue, const std::string& name,
                    const std::string& value, std::string& error)
{
    const bool timed = std::strcmp(table, "APP_AppTypeProp") != 0;
    std::string sql = "INSERT INTO " + std::string(table) + " (" + key + ", attrName, attrVal" +
                      (timed ? ", modified" : "") + ") VALUES (?, ?, ?" + (timed ? ", ?" : "") + ") ON CONFLICT (" +
                      key + ", attrName) DO UPDATE SET attrVal = excluded.attrVal" +
                      (timed ? ", modified = excluded.modified" : "");
    std::vector<DBValue> params{keyValue, name, value};
    if (timed)
        params.emplace_back(nxamNow());
    int rc = NXDBQuery(tran, sql, params, nullptr, &error);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
