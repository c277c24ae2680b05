// What the application-manager objects that stand for one table row share: the
// row read by id, getters from it, and writes of its columns and properties.
#include "platform/appmodel/NXAppRow.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "platform/appmodel/NXAppObjects.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/NXStoredSecret.h"

long long nxamNow()
{
    return static_cast<long long>(std::time(nullptr));
}

namespace {

// Statement texts made from the constant names of the model classes (table,
// columns, key): made once per thread and then taken from the same place, so
// that the connection finds their statement without hashing the text. An
// entry is found by the names it was made from; when the list is full the
// oldest entry is made again for new names.
class TextMemos {
public:
    ~TextMemos() { s_gone = true; }

    // The thread's memos; null while the thread ends.
    static TextMemos* ofThread()
    {
        thread_local TextMemos memos;
        return s_gone ? nullptr : &memos;
    }

    // The key is built in a scratch text, part by part.
    std::string& startKey()
    {
        m_key.clear();
        return m_key;
    }
    static void addPart(std::string& key, std::string_view part)
    {
        key.append(part);
        key += '\0';
    }

    // The text kept for the key, or null.
    const std::string* find() const
    {
        for (std::size_t i = 0; i < m_used; ++i)
            if (m_entries[i].key == m_key)
                return &m_entries[i].sql;
        return nullptr;
    }
    const std::string& keep(std::string sql)
    {
        Entry& entry = m_used < kEntries ? m_entries[m_used++] : m_entries[m_next++ % kEntries];
        entry.key = m_key;
        entry.sql = std::move(sql);
        return entry.sql;
    }

private:
    static constexpr std::size_t kEntries = 64;
    struct Entry {
        std::string key;
        std::string sql;
    };
    static thread_local bool s_gone;
    // On the heap: all of the platform's thread-local data must fit in the
    // room that a library loaded with dlopen gets for it (see the kept record
    // blocks in CNMessageBase.cpp).
    std::unique_ptr<Entry[]> m_entries = std::make_unique<Entry[]>(kEntries);
    std::size_t m_used = 0;
    std::size_t m_next = 0;
    std::string m_key;
};

thread_local bool TextMemos::s_gone = false;

// The text `make` builds from the parts `addKey` names, from the thread's
// memos when it was built before; `local` holds it when the thread ends.
template <class AddKey, class Make>
const std::string& memoText(std::string& local, AddKey&& addKey, Make&& make)
{
    TextMemos* memos = TextMemos::ofThread();
    if (!memos) {
        local = make();
        return local;
    }
    addKey(memos->startKey());
    if (const std::string* sql = memos->find())
        return *sql;
    return memos->keep(make());
}

// The text of a property statement (`kind`) of a property table.
template <class Make>
const std::string& propertyText(std::string& local, const char* kind, const char* table, const char* key, Make&& make)
{
    return memoText(
        local,
        [&](std::string& memoKey) {
            TextMemos::addPart(memoKey, kind);
            TextMemos::addPart(memoKey, table);
            TextMemos::addPart(memoKey, key);
        },
        make);
}

} // namespace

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
    std::string local;
    const std::string& sql = memoText(
        local,
        [&](std::string& key) {
            TextMemos::addPart(key, "lookup");
            TextMemos::addPart(key, m_table);
            for (const char* column : m_columns)
                TextMemos::addPart(key, column);
        },
        [&] {
            std::string text = "SELECT ";
            for (std::size_t i = 0; i < m_columns.size(); ++i)
                text += (i ? ", " : "") + std::string(m_columns[i]);
            text += " FROM " + std::string(m_table) + " WHERE id = ?";
            return text;
        });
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
    // A password column (an agent instance's account) keeps only a stored
    // form that decrypts here, or nothing: any other text fails the update,
    // which writes nothing.
    if (const auto password = m_pending.find("password"); password != m_pending.end() &&
                                                          password->second.type == DBValue::Text &&
                                                          !NXIsStoredFormOrEmpty(password->second.s))
        return fail(NX_APPMODEL_E_SCRAMBLE, "The password is not in a stored form this Hubnode can decrypt");
    std::string error;
    if (!m_pending.empty()) {
        const bool hasModified = std::any_of(m_columns.begin(), m_columns.end(),
                                             [](const char* c) { return std::strcmp(c, "modified") == 0; });
        const bool addModified = hasModified && !m_pending.count("modified");
        std::vector<DBValue> params;
        params.reserve(m_pending.size() + 2);
        for (const auto& pending : m_pending)
            params.push_back(pending.second);
        if (addModified)
            params.emplace_back(nxamNow());
        params.emplace_back(m_id);
        std::string local;
        const std::string& sql = memoText(
            local,
            [&](std::string& key) {
                TextMemos::addPart(key, addModified ? "update+" : "update");
                TextMemos::addPart(key, m_table);
                for (const auto& pending : m_pending)
                    TextMemos::addPart(key, pending.first);
            },
            [&] {
                std::string text = "UPDATE " + std::string(m_table) + " SET ";
                bool first = true;
                for (const auto& pending : m_pending) {
                    text += (first ? "" : ", ") + pending.first + " = ?";
                    first = false;
                }
                if (addModified)
                    text += ", modified = ?";
                text += " WHERE id = ?";
                return text;
            });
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
    std::string local;
    const std::string& sql = propertyText(local, "getProperty", table, key, [&] {
        return "SELECT attrVal FROM " + std::string(table) + " WHERE " + key + " = ? AND attrName = ?";
    });
    NXDBRows rows;
    int rc = NXDBQuery(tran, sql, {keyValue, name}, &rows, &error);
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
    std::string local;
    const std::string& sql = propertyText(local, "setProperty", table, key, [&] {
        return "INSERT INTO " + std::string(table) + " (" + key + ", attrName, attrVal" + (timed ? ", modified" : "") +
               ") VALUES (?, ?, ?" + (timed ? ", ?" : "") + ") ON CONFLICT (" + key +
               ", attrName) DO UPDATE SET attrVal = excluded.attrVal" + (timed ? ", modified = excluded.modified" : "");
    });
    int rc = timed ? NXDBQuery(tran, sql, {keyValue, name, value, nxamNow()}, nullptr, &error)
                   : NXDBQuery(tran, sql, {keyValue, name, value}, nullptr, &error);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
