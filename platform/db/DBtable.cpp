// The base of the table and stored-procedure wrappers: rows fetched into the
// record, the record inserted, filtered rows updated and deleted.
#include "platform/db/DBtable.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBErrorSink.h"
#include "platform/db/DBProcedureRegistry.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"

// Maps a fixed record layout to SQL and runs it for one table or stored procedure. Setting a
// record layout picks a shared shape with the ready-made statement texts. A filter, an ordering or
// argument values are then added, and each operation passes its entry checks, picks a connection,
// prepares a statement through a memo, binds, steps and copies columns into the record. The cursor
// is the state that outlives a call: it holds a statement and perhaps a leased connection between
// fetches, so changing the filter or ordering closes it first. Shapes are shared by the whole
// process, memos by a thread.
bool DBtable::b_newDBBase = true;
// Held while a table joins or leaves its transaction's list of objects.
FXCriticalSection DBtable::DBCriticalSection;
// Stands for an absent text where a reference is needed: expect() can return it without referring
// to a temporary, and memo keys use it for an unused part.
const std::string DBtable::s_noText;

namespace {

// Inside double quotes a name that is also an SQL keyword, such as order, still reads as an
// identifier.
void appendQuoted(std::string& out, const char* name)
{
    out += '"';
    out += name;
    out += '"';
}

// Rows of a procedure's result, read like a statement's columns.
struct ValueRowSource {
    // Only a reference, so the row must outlive the source; fetchNext() keeps its rows in the
    // cursor for that reason.
    const std::vector<DBValue>& row;
    std::size_t count() const { return row.size(); }
    DBValue::Type type(int i) const { return row[static_cast<std::size_t>(i)].type; }
    long long integer(int i) const
    {
        const DBValue& v = row[static_cast<std::size_t>(i)];
        // A real loses its fraction (2.9 gives 2), and a text gives its leading number ("12ab"
        // gives 12, "ab" gives 0). A null falls to the last branch and gives the default 0.
        return v.type == DBValue::Real   ? static_cast<long long>(v.d)
               : v.type == DBValue::Text ? std::atoll(v.s.c_str())
                                         : v.i;
    }
    double real(int i) const
    {
        const DBValue& v = row[static_cast<std::size_t>(i)];
        return v.type == DBValue::Int    ? static_cast<double>(v.i)
               : v.type == DBValue::Text ? std::atof(v.s.c_str())
                                         : v.d;
    }
    const char* text(int i, std::size_t& length) const
    {
        const DBValue& v = row[static_cast<std::size_t>(i)];
        length = v.s.size();
        // For a value that is not a text, s is empty, so the result is an empty string of length 0
        // and not the number written out.
        return v.s.c_str();
    }
};

// The current row of a statement, read in one call.
class StatementSource {
public:
    // Reads no more columns than the layout expects or the statement has, whichever is fewer. With
    // an empty expect nothing is read and count() is 0.
    StatementSource(const DBStatement& stmt, const std::string& expect)
        : m_count(std::min<std::size_t>(expect.size(), static_cast<std::size_t>(stmt.columnCount())))
    {
        if (m_count > kInline)
            m_heap.resize(m_count);
        // Points into this very object for up to 32 columns and into the vector for more. A copy
        // of the object would keep pointing at the original's array, so pass it by reference only.
        m_cols = m_count > kInline ? m_heap.data() : m_inline;
        stmt.readColumns(m_cols, expect.c_str(), static_cast<int>(m_count));
    }
    std::size_t count() const { return m_count; }
    DBValue::Type type(int i) const { return m_cols[i].type; }
    long long integer(int i) const
    {
        const auto& c = m_cols[i];
        // The type is tested before the matching member is read, because the column struct is
        // filled according to its type; a null gives 0.
        return c.type == DBValue::Int    ? c.i
               : c.type == DBValue::Real ? static_cast<long long>(c.d)
               : c.type == DBValue::Text ? std::atoll(c.text)
                                         : 0;
    }
    double real(int i) const
    {
        const auto& c = m_cols[i];
        return c.type == DBValue::Real   ? c.d
               : c.type == DBValue::Int  ? static_cast<double>(c.i)
               : c.type == DBValue::Text ? std::atof(c.text)
                                         : 0.0;
    }
    const char* text(int i, std::size_t& length) const
    {
        const auto& c = m_cols[i];
        if (c.type != DBValue::Text) {
            length = 0;
            return "";
        }
        length = c.length;
        return c.text;
    }

private:
    // Rows of up to 32 columns are read without a heap allocation; a row of 33 uses m_heap.
    static constexpr std::size_t kInline = 32;
    std::size_t m_count;
    DBStatement::Column m_inline[kInline];
    std::vector<DBStatement::Column> m_heap;
    DBStatement::Column* m_cols;
};

// Value of an argument column object for a procedure call.
DBValue inputValue(const NXDBDataTypeBase& input)
{
    // Tested before the type, so a null argument of whatever type is passed on as a plain null.
    if (input.isNull())
        return DBValue();
    switch (input.getDataType()) {
    case NXDB_TYPE_INT:
        return DBValue(static_cast<const NXDBIntType&>(input).getValue());
    case NXDB_TYPE_INT64:
        return DBValue(static_cast<const NXDBInt64Type&>(input).getValue());
    case NXDB_TYPE_FLOAT:
        return DBValue(static_cast<double>(static_cast<const NXDBFloatType&>(input).getValue()));
    case NXDB_TYPE_STRING:
        return DBValue(static_cast<const NXDB_string&>(input).getValue());
    default:
        // Other types travel to the procedure as their text form.
        return DBValue(input.toString(0));
    }
}

} // namespace

DBtable::DBtable(const char* objectName, int, DBtran* tran) : m_objectName(objectName ? objectName : ""), m_pTran(tran)
{
}

DBtable::~DBtable()
{
    // The cursor goes first: it may be registered with the transaction's connection, which must
    // not keep a pointer to a destroyed table.
    closeCursor();
    DBCriticalSection.Lock();
    // m_pTran is already null when registration failed or the transaction reported its own end
    // through transactionGone(), so a transaction that is gone is not called here.
    if (m_pTran)
        m_pTran->removeObject(this);
    m_pTran = nullptr;
    DBCriticalSection.Unlock();
}

// Enters the table in its transaction's list. A failure does not leave this method as an
// exception: its code and text are latched, and ready() then returns them from each later
// operation. A table without a transaction has nothing to register.
void DBtable::registerWrapper(const char* className, const char* folder, int line)
{
    if (!m_pTran)
        return;
    int code = NXDB_OK;
    DBCriticalSection.Lock();
    // The exceptions of addObject() are caught here, so they cannot skip the Unlock() at the end.
    try {
        m_pTran->addObject(this);
    } catch (const NXDBException& e) {
        code = e.code();
        m_latchedDetail = e.what();
    } catch (const std::exception& e) {
        code = NXDB_E_REGISTRATION;
        m_latchedDetail = e.what();
    } catch (...) {
        code = NXDB_E_REGISTRATION;
        m_latchedDetail = "unknown exception";
    }
    if (code != NXDB_OK) {
        // Not registered: the table must not touch the transaction again.
        m_latched = code;
        m_pTran = nullptr;
        setError(code, m_latchedDetail);
        std::string file = std::string(folder) + m_objectName;
        log_error(file.c_str(), line, "%s Constructor [0x%08x], caught an exception", className,
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)));
    }
    DBCriticalSection.Unlock();
}

// After this the table must not follow its pointer. m_tranGone makes ready() refuse further
// operations; without it, connectionFor() would take the null pointer for a table that never had a
// transaction and write in autocommit.
void DBtable::transactionGone()
{
    m_pTran = nullptr;
    m_tranGone = true;
}

namespace {

// Set once the thread's list of shapes it found is destroyed (the thread is
// ending).
thread_local bool t_shapesGone = false;

template <class Shape>
struct SeenShapes {
    std::unordered_map<const NXDBRecordLayout*, Shape> map;
    ~SeenShapes() { t_shapesGone = true; }
};

} // namespace

// What each column is read as, the statements' fixed texts and the serial
// column's position.
struct DBtable::Shape {
    const NXDBColumnLayout* columns = nullptr;
    std::size_t count = 0;
    std::string objectName;
    std::string serialColumn;
    int serialIndex = -1;
    std::string expect;
    std::string selectBase; // SELECT <columns> FROM <object>
    std::string insertSql;
};

// Returns the one shape for a layout, object name and serial column, building it on first use.
// Shapes are not removed from the process-wide list, so the pointer may be kept by tables, threads
// and memos.
const DBtable::Shape* DBtable::shapeFor(const NXDBRecordLayout* layout, const std::string& objectName,
                                        const char* serialColumn)
{
    const char* serial = serialColumn ? serialColumn : "";
    // The layout's address alone is not enough as a key: the same layout may serve another object
    // name or serial column, which needs other statement texts.
    auto matches = [&](const Shape* shape) {
        return shape->columns == layout->columns && shape->count == layout->count && shape->objectName == objectName &&
               shape->serialColumn == serial;
    };
    // Layouts are statics of the record descriptions: a thread finds its
    // shape without a lock after the first time; the process-wide list
    // makes each shape once.
    thread_local SeenShapes<const Shape*> seenShapes;
    std::unordered_map<const NXDBRecordLayout*, const Shape*> none;
    // A table made while the thread ends goes to the process-wide list.
    auto& seen = t_shapesGone ? none : seenShapes.map;
    auto it = seen.find(layout);
    // The thread remembers one shape per layout, the latest. Two tables that share a layout but
    // not a name replace each other's entry and go through the locked list each time they
    // alternate.
    if (it != seen.end() && matches(it->second))
        return it->second;

    static std::mutex mutex;
    static std::unordered_map<const NXDBRecordLayout*, std::vector<std::unique_ptr<Shape>>> shapes;
    // Held through the search and the building, so two threads asking for the same new shape
    // cannot both add it.
    std::lock_guard<std::mutex> lock(mutex);
    auto& list = shapes[layout];
    for (const auto& shape : list) {
        if (matches(shape.get())) {
            seen[layout] = shape.get();
            return shape.get();
        }
    }
    auto shape = std::make_unique<Shape>();
    shape->columns = layout->columns;
    shape->count = layout->count;
    shape->objectName = objectName;
    shape->serialColumn = serial;
    for (std::size_t i = 0; i < layout->count; ++i) {
        char kind = layout->columns[i].kind;
        shape->expect += kind == 'i' || kind == 'x' || kind == 'b' ? 'I' : kind == 'f' ? 'R' : kind == 't' ? '?' : 'T';
        // The comparison is case-sensitive. A name that matches no column leaves serialIndex at
        // -1, and then the insert writes each column of the layout.
        if (*serial && std::strcmp(layout->columns[i].name, serial) == 0)
            shape->serialIndex = static_cast<int>(i);
    }
    // With columns id, name and qty and serial column id, the texts become SELECT "id", "name",
    // "qty" FROM ... and INSERT INTO ... ("name", "qty") VALUES (?, ?).
    std::string columns;
    std::string markers;
    std::string insertColumns;
    for (std::size_t i = 0; i < layout->count; ++i) {
        if (i)
            columns += ", ";
        appendQuoted(columns, layout->columns[i].name);
        // The serial column is selected but not inserted, so the database assigns it. bindRecord()
        // skips the same column; the two must agree or values land on the wrong markers.
        if (static_cast<int>(i) == shape->serialIndex)
            continue;
        if (!insertColumns.empty()) {
            insertColumns += ", ";
            markers += ", ";
        }
        appendQuoted(insertColumns, layout->columns[i].name);
        markers += '?';
    }
    // A layout without columns still needs a valid select list, so that a fetch can tell whether a
    // row exists.
    shape->selectBase = "SELECT " + (columns.empty() ? std::string("1") : columns) + " FROM ";
    appendQuoted(shape->selectBase, objectName.c_str());
    shape->insertSql = "INSERT INTO ";
    appendQuoted(shape->insertSql, objectName.c_str());
    // Reached when the layout is empty or its only column is the serial one; an empty column list
    // would not be valid SQL.
    if (insertColumns.empty())
        shape->insertSql += " DEFAULT VALUES";
    else
        shape->insertSql += " (" + insertColumns + ") VALUES (" + markers + ")";
    list.push_back(std::move(shape));
    // The local pointer was moved into the list, so the address has to come from there.
    seen[layout] = list.back().get();
    return list.back().get();
}

const std::string& DBtable::expect() const
{
    return m_shape ? m_shape->expect : s_noText;
}

// Links the table to its record and shape. The object name and serial column name must be set
// before, as the shape is built from them. A null layout leaves the table without a shape and with
// no serial column.
void DBtable::setRecordLayout(const NXDBRecordLayout* layout, void* record, std::atomic<const void*>* known)
{
    m_layout = layout;
    m_record = record;
    m_shape = nullptr;
    // A shape found in known is taken without comparing it, so one known variable may serve only
    // one combination of layout, object name and serial column. The acquire pairs with the release
    // below: whoever sees the pointer also sees the finished shape.
    if (layout && known)
        m_shape = static_cast<const Shape*>(known->load(std::memory_order_acquire));
    if (layout && !m_shape) {
        m_shape = shapeFor(layout, m_objectName, m_serialColName);
        if (known)
            known->store(m_shape, std::memory_order_release);
    }
    m_serialIndex = m_shape ? m_shape->serialIndex : -1;
}

// Takes the list without the words ORDER BY, which selectMemo() adds. Null removes the ordering.
void DBtable::setOrderBy(const char* orderBy)
{
    closeCursor();
    m_orderBy = orderBy ? orderBy : "";
}

// Translates the row filter into text and bound values, used by later selects, updates and
// deletes. A null or empty format means no filter: an update or delete then covers the whole
// table.
int DBtable::setWhereArgs(const char* format, const NXDBArg* args, std::size_t count)
{
    closeCursor();
    if (!format || !*format) {
        m_where = DBBoundText();
        m_whereError = NXDB_OK;
        return NXDB_OK;
    }
    int rc = nxdbTranslate(format, args, count, m_where, &m_whereFormat);
    if (rc != NXDB_OK) {
        // Copied first, because the next assignment clears the error text along with the
        // half-translated filter.
        std::string why = m_where.error;
        m_where = DBBoundText();
        m_where.error = why;
        // The filter is now empty, which by itself would select every row. The kept code makes
        // ready() refuse each operation until a filter is accepted, so a failed filter cannot turn
        // into a delete of the whole table.
        m_whereError = rc;
        return setError(rc, why);
    }
    m_whereError = NXDB_OK;
    return NXDB_OK;
}

void DBtable::ClearBoundInputs()
{
    m_inputs.clear();
}

void DBtable::BindInput(NXDBDataTypeBase* input)
{
    m_inputs.emplace_back(input);
}

// Starts a new argument list: earlier text and values are dropped. room is the text length to
// reserve in advance, not a limit.
int DBtable::valuesClauseCheck(unsigned long room)
{
    m_values = DBBoundText();
    m_values.sql.reserve(room);
    return NXDB_OK;
}

// Appends one piece to the argument list, so calls add up in order until valuesClauseCheck()
// starts anew. The piece is translated apart, and on failure the list stays as it was.
int DBtable::valuesClauseArgs(const char* format, const NXDBArg* args, std::size_t count)
{
    DBBoundText part;
    int rc = nxdbTranslate(format, args, count, part);
    if (rc != NXDB_OK)
        return setError(rc, part.error);
    m_values.sql += part.sql;
    for (std::size_t i = 0; i < part.params.size(); ++i) {
        m_values.params.push_back(std::move(part.params[i]));
        // params and paramColumns stay parallel: entry i of one describes entry i of the other.
        m_values.paramColumns.push_back(std::move(part.paramColumns[i]));
    }
    return NXDB_OK;
}

void DBtable::dataBindClear()
{
    closeCursor();
}

// Also zeroes the indicators, which must have room for one long long per column of the layout.
void DBtable::dataBindClearFirstTime()
{
    closeCursor();
    if (m_indicators && m_layout)
        std::memset(m_indicators, 0, m_layout->count * sizeof(long long));
}

// Called when the connection cuts the cursor off. It drops the statement and leaves a mark, so
// that the next fetchNext() reports the loss instead of quietly starting again at the first row.
void DBtable::cursorAborted()
{
    // The connection has already forgotten this cursor.
    m_cursor.registered = false;
    m_cursor.stmt.reset();
    m_cursor.conn = nullptr;
    m_cursor.active = false;
    m_cursor.aborted = true;
}

// Brings the cursor back to its unopened state; calling it again does nothing.
void DBtable::closeCursor()
{
    if (!m_cursor.active && !m_cursor.aborted && !m_cursor.lease && !m_cursor.registered)
        return;
    // Unregistering needs conn, so it comes before conn is cleared.
    if (m_cursor.registered && m_cursor.conn)
        m_cursor.conn->removeCursor(this);
    m_cursor.registered = false;
    // The statement belongs to the connection, so it is given back before the lease that holds the
    // connection.
    m_cursor.stmt.reset();
    m_cursor.lease.reset();
    m_cursor.conn = nullptr;
    m_cursor.procRows.clear();
    m_cursor.procNext = 0;
    m_cursor.active = false;
    m_cursor.aborted = false;
}

// Checks the lasting reasons to refuse an operation, the failed registration first, since it also
// left the table without a transaction.
int DBtable::ready()
{
    if (m_latched)
        return setError(m_latched, m_latchedDetail);
    if (m_whereError)
        return setError(m_whereError, "the row filter was refused: " + m_where.error);
    if (m_tranGone)
        return setError(NXDB_E_TRAN_UNUSABLE, "the table's transaction was deleted");
    if (m_pTran && m_pTran->isUnusable())
        return setError(NXDB_E_TRAN_UNUSABLE, "the table's transaction failed to end");
    return NXDB_OK;
}

// Chooses where a statement runs: the table's own open transaction, else the thread's outermost
// open one, else a leased connection. lease stays empty in the first two cases, and fetchNext()
// uses that to tell whether it owns the connection.
int DBtable::connectionFor(NXDBConnectionLease& lease, NXDBConnection*& conn, NXDBUse use)
{
    if (m_pTran && m_pTran->isOpen()) {
        // The transaction is told of the write before its connection is handed out.
        if (use == NXDBUse::Write)
            m_pTran->writing();
        conn = m_pTran->connection();
        return NXDB_OK;
    }
    // Never started (or ended): autocommit, or inside the thread's open
    // transaction so that the thread never waits on its own lock.
    if (DBtran* root = DBtran::openOnThisThread()) {
        if (use == NXDBUse::Write)
            root->writing();
        conn = root->connection();
        return NXDB_OK;
    }
    // An autocommit write takes the writers' turn before its connection.
    std::string error;
    if (int rc = NXDBDatabase::acquireCurrent(lease, error, use))
        return setError(rc, error);
    conn = lease.get();
    return NXDB_OK;
}

int DBtable::fail(int code, NXDBConnection* conn)
{
    return setError(code, conn ? conn->backend().lastError() : std::string());
}

int DBtable::prepare(NXDBConnection* conn, const std::string& sql, NXDBStatementLease& out)
{
    NXDBConnection::CachedStatement* st = nullptr;
    int rc = conn->acquire(sql, st);
    if (rc != NXDB_OK)
        return fail(rc, conn);
    out = NXDBStatementLease(conn, st);
    return NXDB_OK;
}

// Tells whether the caller has to write the memo's SQL again. An empty text counts as not made
// yet. The old statement pointer is dropped with the old key, as it belongs to another text.
bool DBtable::remake(StatementMemo& memo, const std::string& partA, const std::string& partB)
{
    if (!memo.sql.empty() && memo.partA == partA && memo.partB == partB)
        return false;
    memo.partA = partA;
    memo.partB = partB;
    memo.st = nullptr;
    return true;
}

// Per purpose a few memos, reused in turn.
struct DBtable::ThreadMemos {
    static constexpr std::size_t kSlots = 4;
    StatementMemo memos[kPurposes][kSlots];
    std::size_t next[kPurposes] = {};
};

namespace {

// Set once the thread's memos are destroyed (the thread is ending): tables
// used after that keep their own.
thread_local bool t_memosGone = false;

template <class Memos, class Key>
struct ThreadMemoTable {
    // The memos sit behind pointers, so lastMemos stays valid when the map grows.
    std::unordered_map<Key, std::unique_ptr<Memos>> perShape;
    Key last = nullptr;
    Memos* lastMemos = nullptr;

    ~ThreadMemoTable() { t_memosGone = true; }

    Memos& of(Key shape)
    {
        // Repeated work on one shape skips the map lookup. last starts as null, so a null shape
        // must not be passed; memoFor() handles that case before.
        if (last != shape) {
            auto& slot = perShape[shape];
            if (!slot)
                slot = std::make_unique<Memos>();
            last = shape;
            lastMemos = slot.get();
        }
        return *lastMemos;
    }
};

} // namespace

// Finds the memo for a purpose and the two texts that vary in its SQL. When make comes back true,
// the caller must fill memo.sql before using it. Values are not part of the key, so the same
// filter with other values finds the same memo.
DBtable::StatementMemo& DBtable::memoFor(Purpose purpose, const std::string& partA, const std::string& partB,
                                         bool& make)
{
    // Without a shape there is no key to share under, and after the thread's table is destroyed it
    // must not be touched; both cases use the table's own memo.
    if (!m_shape || t_memosGone) {
        make = remake(m_memos[purpose], partA, partB);
        return m_memos[purpose];
    }
    thread_local ThreadMemoTable<ThreadMemos, const Shape*> table;
    ThreadMemos& memos = table.of(m_shape);
    for (StatementMemo& memo : memos.memos[purpose]) {
        if (!memo.sql.empty() && memo.partA == partA && memo.partB == partB) {
            make = false;
            return memo;
        }
    }
    StatementMemo& memo = memos.memos[purpose][memos.next[purpose]++ % ThreadMemos::kSlots];
    // Clearing the text makes remake() answer true, and marks the slot as unmade until the caller
    // fills it.
    memo.sql.clear();
    make = remake(memo, partA, partB);
    return memo;
}

// The filter and the ordering are the two varying parts; the column list comes from the shape.
DBtable::StatementMemo& DBtable::selectMemo()
{
    bool make = false;
    StatementMemo& memo = memoFor(kSelect, m_where.sql, m_orderBy, make);
    if (make) {
        std::string& sql = memo.sql;
        sql = m_shape ? m_shape->selectBase : std::string();
        if (!m_where.sql.empty())
            sql += " WHERE " + m_where.sql;
        if (!m_orderBy.empty())
            sql += " ORDER BY " + m_orderBy;
    }
    return memo;
}

int DBtable::prepare(NXDBConnection* conn, StatementMemo& memo, NXDBStatementLease& out)
{
    // The connection decides by the stamp whether the remembered statement can be used again. If
    // not, it is looked up by its text, and pointer and stamp are renewed together, as one means
    // nothing without the other.
    if (memo.st && conn->reacquire(memo.st, memo.stamp)) {
        out = NXDBStatementLease(conn, memo.st);
        return NXDB_OK;
    }
    int rc = prepare(conn, memo.sql, out);
    if (rc != NXDB_OK)
        return rc;
    memo.st = out.get();
    memo.stamp = conn->stamp();
    return NXDB_OK;
}

// Copies the source's columns into the record by position, so the select list has to follow the
// layout's order. Layout columns beyond those the source has are left untouched.
template <class Source>
void DBtable::fillRecord(const Source& source)
{
    if (!m_layout || !m_record)
        return;
    char* record = static_cast<char*>(m_record);
    std::size_t n = std::min(m_layout->count, source.count());
    for (std::size_t c = 0; c < n; ++c) {
        const NXDBColumnLayout& col = m_layout->columns[c];
        const int i = static_cast<int>(c);
        char* field = record + col.offset;
        const bool isNull = source.type(i) == DBValue::Null;
        long long indicator = -1;
        switch (col.kind) {
        case 'i': {
            int v = isNull ? 0 : static_cast<int>(source.integer(i));
            // Values are copied by bytes, as the field is known only by its offset. A null number
            // is stored as 0 and its indicator is the field's size; only times and texts keep -1
            // for null.
            std::memcpy(field, &v, sizeof v);
            indicator = sizeof v;
            break;
        }
        case 'x':
        case 'b': {
            long long v = isNull ? 0 : source.integer(i);
            std::memcpy(field, &v, sizeof v);
            indicator = sizeof v;
            break;
        }
        case 'f': {
            float v = isNull ? 0.0f : static_cast<float>(source.real(i));
            std::memcpy(field, &v, sizeof v);
            indicator = sizeof v;
            break;
        }
        case 't': {
            auto* dt = reinterpret_cast<DB_DATETIME*>(field);
            // Cleared first, so a null leaves an empty time, which bindRecord() writes back as
            // null.
            dt->clear();
            NXTIMESTAMP_STRUCT ts;
            if (!isNull) {
                // A time may be stored as an epoch number or as text, hence the ? in the shape's
                // expect.
                if (source.type(i) == DBValue::Int) {
                    ts = nxdbTimestampFromEpoch(source.integer(i));
                } else {
                    std::size_t len = 0;
                    const char* text = source.text(i, len);
                    nxdbParseTimestamp(text, ts);
                }
                nxdbCopyDateTime(ts, *dt);
                std::snprintf(dt->dbText, sizeof dt->dbText, "%s", nxdbFormatTimestamp(ts).c_str());
                indicator = sizeof ts;
            }
            break;
        }
        default: { // texts
            std::size_t len = 0;
            const char* text = isNull ? "" : source.text(i, len);
            if (col.width > 0) {
                // A longer stored text is cut to the field; the indicator
                // keeps its full length.
                std::size_t keep = std::min(len, static_cast<std::size_t>(col.width - 1));
                std::memcpy(field, text, keep);
                field[keep] = 0;
            } else {
                // Without a width the field is a char* that the record owns. It must be null or
                // come from new[] before the fill, because the previous text is deleted here. A
                // null gives a null pointer, an empty text a one-byte buffer.
                char*& heap = *reinterpret_cast<char**>(field);
                delete[] heap;
                heap = nullptr;
                if (!isNull) {
                    heap = new char[len + 1];
                    std::memcpy(heap, text, len);
                    heap[len] = 0;
                }
            }
            if (!isNull)
                indicator = static_cast<long long>(len);
            break;
        }
        }
        if (m_indicators)
            m_indicators[c] = indicator;
    }
}

// Runs the procedure inside a savepoint, so a failed call leaves none of its changes behind while
// an enclosing transaction can go on. Arguments come from the bound inputs if there are any in
// use, else from the values list.
int DBtable::runProcedure(std::vector<std::vector<DBValue>>& rows)
{
    std::vector<DBValue> inputs;
    if (m_inputsBound) {
        inputs.reserve(m_inputs.size());
        for (const auto& input : m_inputs)
            inputs.push_back(inputValue(*input));
    } else {
        inputs = m_values.params;
    }
    NXDBConnectionLease lease;
    NXDBConnection* conn = nullptr;
    int rc = connectionFor(lease, conn);
    if (rc != NXDB_OK)
        return rc;
    DBConnection& backend = conn->backend();
    // Level 0 is never used by a joined transaction.
    rc = backend.savepoint(0);
    if (rc != NXDB_OK)
        return fail(rc, conn);
    NXDBProcCall call(*conn, inputs, rows);
    rc = DBProcedureRegistry::run(m_objectName, call);
    // NXDB_NO_ROW counts as success: the changes are kept, and the caller sees from rows that
    // nothing was returned.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        backend.rollbackToSavepoint(0);
        // Rolling back to a savepoint does not remove it, so it is released as well.
        backend.releaseSavepoint(0);
        rows.clear();
        return setError(rc, rc == NXDB_E_NO_PROCEDURE ? m_objectName : call.errorText());
    }
    rc = backend.releaseSavepoint(0);
    if (rc != NXDB_OK) {
        rows.clear();
        return fail(rc, conn);
    }
    return NXDB_OK;
}

// Entry checks shared by the operations. With tableOnly it also guarantees a layout and a record,
// and through the layout a shape, which the insert path uses without testing again.
int DBtable::opening(const char* operation, bool tableOnly)
{
    if (int rc = NxFaultInjection::check(operation))
        return setError(rc, std::string("injected failure of ") + operation);
    if (int rc = ready())
        return rc;
    if (tableOnly && (m_kind != NXDB_KIND_TABLE || !m_layout || !m_record))
        return setError(NXDB_E_MISUSE, std::string(operation) + " needs a table record");
    return NXDB_OK;
}

// Connects, prepares, binds and takes one step: that executes a write, or reads a select's first
// row. Results stay in run, so the caller can read columns, change counts or the new id while the
// connection is still held.
int DBtable::runOnce(StatementMemo& memo, const std::vector<DBValue>* first, const std::vector<DBValue>* second,
                     Run& run, NXDBUse use)
{
    int rc = connectionFor(run.lease, run.conn, use);
    if (rc != NXDB_OK)
        return rc;
    if ((rc = prepare(run.conn, memo, run.stmt)))
        return rc;
    int index = 0;
    // A null first means an insert, whose values come from the record itself; second is then null
    // too, and the loop below binds nothing.
    if (!first)
        bindRecord(*run.stmt);
    // Indexes run on across both lists: two assignments take 0 and 1, and one filter value takes
    // 2. This is the order of the markers in SET ... WHERE.
    for (const auto* params : {first, second})
        for (std::size_t i = 0; params && i < params->size(); ++i)
            run.stmt->bindValue(index++, (*params)[i]);
    if ((rc = run.stmt->step(run.row)))
        return fail(rc, run.conn);
    return NXDB_OK;
}

// Reads the first matching row and lets go of the statement. It ends a running fetchNext()
// sequence. With no row the record keeps its earlier contents.
int DBtable::fetchOne()
{
    closeCursor();
    if (int rc = opening(NXDB_OP_GET_ONE_ROW, false))
        return rc;
    if (m_kind == NXDB_KIND_PROCEDURE) {
        std::vector<std::vector<DBValue>> rows;
        int rc = runProcedure(rows);
        if (rc != NXDB_OK)
            return rc;
        if (rows.empty())
            return NXDB_NO_ROW;
        fillRecord(ValueRowSource{rows.front()});
        return NXDB_OK;
    }
    Run run;
    if (int rc = runOnce(selectMemo(), &m_where.params, nullptr, run))
        return rc;
    if (!run.row)
        return NXDB_NO_ROW;
    fillRecord(StatementSource(*run.stmt, expect()));
    return NXDB_OK;
}

// The first call opens the cursor, and each call delivers one row. At the end the cursor is
// closed, so a call after NXDB_NO_ROW runs the query again from the first row.
int DBtable::fetchNext()
{
    if (m_cursor.aborted) {
        // Clears the mark, so the loss is reported once and the following call opens a new cursor.
        closeCursor();
        return setError(NXDB_E_CURSOR);
    }
    if (!m_cursor.active) {
        if (int rc = opening(NXDB_OP_GET_NEXT_ROW, false))
            return rc;
        if (m_kind == NXDB_KIND_PROCEDURE) {
            int rc = runProcedure(m_cursor.procRows);
            if (rc != NXDB_OK)
                return rc;
            m_cursor.isProcedure = true;
            m_cursor.procNext = 0;
            m_cursor.active = true;
        } else {
            int rc = connectionFor(m_cursor.lease, m_cursor.conn);
            if (rc != NXDB_OK)
                return rc;
            rc = prepare(m_cursor.conn, selectMemo(), m_cursor.stmt);
            if (rc != NXDB_OK) {
                // The cursor is not active yet but may hold a lease; closing it gives the
                // connection back.
                closeCursor();
                return rc;
            }
            for (std::size_t i = 0; i < m_where.params.size(); ++i)
                m_cursor.stmt->bindValue(static_cast<int>(i), m_where.params[i]);
            m_cursor.isProcedure = false;
            m_cursor.active = true;
            // A cursor on a connection it does not own is cut off when that
            // connection's transaction ends.
            if (!m_cursor.lease) {
                m_cursor.conn->addCursor(this);
                m_cursor.registered = true;
            }
        }
    }
    if (m_cursor.isProcedure) {
        if (m_cursor.procNext >= m_cursor.procRows.size()) {
            closeCursor();
            return NXDB_NO_ROW;
        }
        fillRecord(ValueRowSource{m_cursor.procRows[m_cursor.procNext++]});
        return NXDB_OK;
    }
    bool row = false;
    int rc = m_cursor.stmt->step(row);
    if (rc != NXDB_OK) {
        // The error text is read from the connection, so this must come before closeCursor()
        // clears it.
        int code = fail(rc, m_cursor.conn);
        closeCursor();
        return code;
    }
    if (!row) {
        closeCursor();
        return NXDB_NO_ROW;
    }
    fillRecord(StatementSource(*m_cursor.stmt, expect()));
    return NXDB_OK;
}

// Refuses an insert when a fixed text field has no terminator within its width. With width 10 at
// most nine characters fit; ten nonzero bytes are refused. Fields held by pointer have no such
// limit.
int DBtable::checkRecordTexts()
{
    if (!m_layout || !m_record)
        return NXDB_OK;
    const char* record = static_cast<const char*>(m_record);
    for (std::size_t i = 0; i < m_layout->count; ++i) {
        const NXDBColumnLayout& col = m_layout->columns[i];
        if ((col.kind == 's' || col.kind == 'u') && col.width > 0) {
            const char* field = record + col.offset;
            if (strnlen(field, static_cast<std::size_t>(col.width)) == static_cast<std::size_t>(col.width))
                return setError(NXDB_E_TEXT_TOO_LONG, std::string("column ") + col.name + " holds more than " +
                                                          std::to_string(col.width - 1) + " characters");
        }
    }
    return NXDB_OK;
}

// The same limit for texts assigned by an update. Parameters without a known target column are
// passed over.
int DBtable::checkAssignedTexts(const DBBoundText& text)
{
    if (!m_layout)
        return NXDB_OK;
    for (std::size_t p = 0; p < text.params.size(); ++p) {
        const std::string& column = text.paramColumns[p];
        if (column.empty() || text.params[p].type != DBValue::Text)
            continue;
        for (std::size_t i = 0; i < m_layout->count; ++i) {
            const NXDBColumnLayout& col = m_layout->columns[i];
            // Names are compared without regard to case, since the caller may write a column
            // otherwise than the layout does. With width 10, nine characters pass and ten are
            // refused.
            if (col.width > 0 && strcasecmp(col.name, column.c_str()) == 0 &&
                text.params[p].s.size() > static_cast<std::size_t>(col.width - 1))
                return setError(NXDB_E_TEXT_TOO_LONG, "a text of " + std::to_string(text.params[p].s.size()) +
                                                          " characters for column " + col.name + " (at most " +
                                                          std::to_string(col.width - 1) + ")");
        }
    }
    return NXDB_OK;
}

// Binds the record to the insert's markers. Needs a layout and a record, which opening() has
// checked.
void DBtable::bindRecord(DBStatement& stmt)
{
    char* record = static_cast<char*>(m_record);
    int index = 0;
    for (std::size_t i = 0; i < m_layout->count; ++i) {
        // index does not advance here. With the serial column first of four, columns 1 to 3 go to
        // markers 0 to 2.
        if (static_cast<int>(i) == m_serialIndex)
            continue;
        const NXDBColumnLayout& col = m_layout->columns[i];
        char* field = record + col.offset;
        switch (col.kind) {
        case 'i': {
            int v;
            std::memcpy(&v, field, sizeof v);
            stmt.bindInt(index, v);
            break;
        }
        case 'x':
        case 'b': {
            long long v;
            std::memcpy(&v, field, sizeof v);
            stmt.bindInt(index, v);
            break;
        }
        case 'f': {
            float v;
            std::memcpy(&v, field, sizeof v);
            stmt.bindReal(index, v);
            break;
        }
        case 't': {
            // The text form is kept in the value's own buffer while bound.
            auto* dt = reinterpret_cast<DB_DATETIME*>(field);
            if (dt->isEmpty()) {
                stmt.bindNull(index);
            } else {
                NXTIMESTAMP_STRUCT ts;
                nxdbCopyDateTime(*dt, ts);
                std::snprintf(dt->dbText, sizeof dt->dbText, "%s", nxdbFormatTimestamp(ts).c_str());
                stmt.bindText(index, dt->dbText, std::strlen(dt->dbText));
            }
            break;
        }
        default:
            if (col.width > 0) {
                // The length is bounded by the width, so reading stops at the field's end even
                // without a terminator.
                stmt.bindText(index, field, strnlen(field, static_cast<std::size_t>(col.width)));
            } else {
                const char* heap = *reinterpret_cast<char**>(field);
                if (heap)
                    stmt.bindText(index, heap, std::strlen(heap));
                else
                    stmt.bindNull(index);
            }
            break;
        }
        ++index;
    }
}

// Inserts the whole record except the serial column and, if asked, stores the id the database
// assigned.
int DBtable::rowInsert(bool returnSerial)
{
    if (int rc = opening(NXDB_OP_ROW_INSERT, true))
        return rc;
    if (int rc = checkRecordTexts())
        return rc;
    bool make = false;
    // The insert text depends on the shape alone, so both key parts are empty.
    StatementMemo& memo = memoFor(kInsert, s_noText, s_noText, make);
    if (make)
        memo.sql = m_shape->insertSql;
    Run run;
    if (int rc = runOnce(memo, nullptr, nullptr, run, NXDBUse::Write))
        return rc;
    if (returnSerial && m_serialValue && m_serialIndex >= 0) {
        // Read while run still holds the connection, since another insert on it would change the
        // answer.
        long long id = run.conn->backend().lastInsertId();
        // The caller's variable has the size of the column's kind: an int for i, otherwise a long
        // long. Copying the wrong size would write past it or fill it partly.
        if (m_layout->columns[m_serialIndex].kind == 'i') {
            int v = static_cast<int>(id);
            std::memcpy(m_serialValue, &v, sizeof v);
        } else {
            std::memcpy(m_serialValue, &id, sizeof id);
        }
    }
    return NXDB_OK;
}

// Applies the given assignments to the rows of the current filter; the record itself is not
// written. Returns NXDB_NO_ROW when no row was changed.
int DBtable::rowUpdateArgs(const char* format, const NXDBArg* args, std::size_t count)
{
    if (int rc = opening(NXDB_OP_ROW_UPDATE, true))
        return rc;
    DBBoundText& assignments = m_assignments;
    int rc = nxdbTranslate(format, args, count, assignments, &m_updateFormat);
    if (rc != NXDB_OK)
        return setError(rc, assignments.error);
    if ((rc = checkAssignedTexts(assignments)))
        return rc;
    bool make = false;
    // Both the assignments and the filter shape the text, so both are in the key; repeating the
    // update with other values reuses the statement.
    StatementMemo& memo = memoFor(kUpdate, assignments.sql, m_where.sql, make);
    if (make) {
        std::string& sql = memo.sql;
        sql = "UPDATE ";
        appendQuoted(sql, m_objectName.c_str());
        sql += " SET " + assignments.sql;
        if (!m_where.sql.empty())
            sql += " WHERE " + m_where.sql;
    }
    Run run;
    if ((rc = runOnce(memo, &assignments.params, &m_where.params, run, NXDBUse::Write)))
        return rc;
    return run.conn->backend().changes() > 0 ? NXDB_OK : NXDB_NO_ROW;
}

// Deletes the rows of the current filter, whatever the record holds; without a filter, all rows of
// the table. NXDB_NO_ROW means that nothing was deleted.
int DBtable::rowDelete()
{
    if (int rc = opening(NXDB_OP_ROW_DELETE, true))
        return rc;
    bool make = false;
    StatementMemo& memo = memoFor(kDelete, m_where.sql, s_noText, make);
    if (make) {
        std::string& sql = memo.sql;
        sql = "DELETE FROM ";
        appendQuoted(sql, m_objectName.c_str());
        if (!m_where.sql.empty())
            sql += " WHERE " + m_where.sql;
    }
    Run run;
    if (int rc = runOnce(memo, &m_where.params, nullptr, run, NXDBUse::Write))
        return rc;
    return run.conn->backend().changes() > 0 ? NXDB_OK : NXDB_NO_ROW;
}

// Function form of fetchOne(); the other arguments have no effect, and a null table gives
// NXDB_E_MISUSE.
int getOneRow(DBtable* table, bool, int, int)
{
    return table ? table->fetchOne() : NXDB_E_MISUSE;
}

// Function form of fetchNext(). The int pointer is not written, so the return code alone tells
// whether a row came.
int getNextRow(DBtable* table, int*, int, int)
{
    return table ? table->fetchNext() : NXDB_E_MISUSE;
}
