#pragma once
// A table or stored-procedure object on a transaction: the base of the
// generated table wrappers (X). It fetches rows into the wrapper's record,
// inserts the record, and updates and deletes the rows its filter selects.
// Results: 0 done, 100 no row (a fetch found none, an update or delete
// matched none), anything else an error code whose text getErrorStr gives.
//
// Every printf-style entry (setWhere, rowUpdate, CallDBsprintfWrapper) binds
// its values; see DBBoundFormat.h. Values travel as typed arguments, so a
// list for IN is passed as a container with the %L conversion:
//     table.setWhere("ClientId = %d AND kelPackageID NOT IN %L", id, packageIds);
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/NxCriticalSection.h"
#include "platform/db/DBBase.h"
#include "platform/db/DBBoundFormat.h"
#include "platform/db/NXDBDataTypeBase.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/db/NXDBRowBase.h"

class DBtran;

// Named operations for the fault-injection hook.
#define NXDB_OP_GET_ONE_ROW "getOneRow"
#define NXDB_OP_GET_NEXT_ROW "getNextRow"
#define NXDB_OP_ROW_INSERT "DBtable::rowInsert"
#define NXDB_OP_ROW_UPDATE "DBtable::rowUpdate"
#define NXDB_OP_ROW_DELETE "DBtable::rowDelete"

// Where a column lives in a plain row record.
struct NXDBColumnLayout {
    const char* name;
    char kind; // i x b f t s u (the schema code's letter)
    int width; // N of sN and uN (text of at most N-1 characters); 0 otherwise
    std::size_t offset;
};

struct NXDBRecordLayout {
    const NXDBColumnLayout* columns;
    std::size_t count;
};

enum NXDBObjectKind {
    NXDB_KIND_TABLE = 1,
    NXDB_KIND_PROCEDURE = 2,
};

template <class... A>
std::array<NXDBArg, sizeof...(A)> nxdbPackArgs(const A&... values)
{
    return {nxdbMakeArg(values)...};
}

class DBtable : public DBBase, private NXDBCursorOwner {
public:
    // `objectName` is the database object's name; the int is not used; the
    // transaction may be null.
    DBtable(const char* objectName, int unused, DBtran* tran);
    ~DBtable() override;

    // true: wrappers own a row object and bind procedure arguments as column
    // objects; false: no row object, integer procedure arguments go through
    // the values clause.
    static bool b_newDBBase;
    // Serialises the registration of tables with their transactions.
    static FXCriticalSection DBCriticalSection;

    // Column list of the fetches' ORDER BY (code text, never a value).
    void setOrderBy(const char* orderBy);

    // The row filter. A format that cannot be used makes the following
    // fetches, updates and deletes fail with its error.
    template <class... A>
    int setWhere(const char* format, const A&... values)
    {
        auto args = nxdbPackArgs(values...);
        return setWhereArgs(format, args.data(), args.size());
    }
    int setWhereArgs(const char* format, const NXDBArg* args, std::size_t count);

    // Updates the rows the filter selects with the assignment list.
    template <class... A>
    int rowUpdate(const char* format, const A&... values)
    {
        auto args = nxdbPackArgs(values...);
        return rowUpdateArgs(format, args.data(), args.size());
    }
    int rowUpdateArgs(const char* format, const NXDBArg* args, std::size_t count);

    // Inserts the record; with `returnSerial` the new serial value is put
    // into the record's serial column.
    int rowInsert(bool returnSerial = true);
    int rowDelete();

    // Procedure arguments as column objects; the table owns them from here on.
    void ClearBoundInputs();
    void BindInput(NXDBDataTypeBase* input);
    // Starts a new values clause (procedure arguments of the old database mode).
    int valuesClauseCheck(unsigned long room);
    template <class... A>
    int CallDBsprintfWrapper(const char* format, const A&... values)
    {
        auto args = nxdbPackArgs(values...);
        return valuesClauseArgs(format, args.data(), args.size());
    }
    int valuesClauseArgs(const char* format, const NXDBArg* args, std::size_t count);

    // One 64-bit indicator per column: after a fetch -1 for NULL, else the
    // value's length. Taken in the new database mode only.
    void setExtIndicatorArray(void* indicators)
    {
        if (b_newDBBase)
            m_indicators = static_cast<long long*>(indicators);
    }

    // Ends a running fetch and releases what it holds.
    virtual void dataBindClear();
    // Readies the record binding of a new wrapper.
    virtual void dataBindClearFirstTime();

    friend int getOneRow(DBtable* table, bool, int, int);
    friend int getNextRow(DBtable* table, int*, int, int);

    // What the wrapper constructor set up.
    const std::string& getObjectName() const { return m_objectName; }
    const std::string& getDescription() const { return *m_description; }
    int getKind() const { return m_kind; }
    const std::string& getColumnList() const { return *m_columnList; }
    const char* getSerialColumnName() const { return m_serialColName; }
    NXDBRowBase* getRowObject() const { return m_pRow.get(); }
    const char* getDescriptor() const { return m_descriptor; }
    int getInputsBound() const { return m_inputsBound; }
    const std::vector<std::unique_ptr<NXDBDataTypeBase>>& getBoundInputs() const { return m_inputs; }
    const DBBoundText& getValuesClause() const { return m_values; }
    DBtran* getTran() const { return m_pTran; }
    // The error of a failed registration, returned by every later operation.
    int getLatchedError() const { return m_latched; }

    // Called by the transaction when it is deleted before the table.
    void transactionGone();

protected:
    // `known` (when given) keeps the texts made for the layout between
    // tables of one wrapper class, whose object name and serial column never
    // change.
    void setRecordLayout(const NXDBRecordLayout* layout, void* record, std::atomic<const void*>* known = nullptr);
    // Registers a new wrapper with its transaction under DBCriticalSection.
    // An exception is logged with the wrapper's source position (`folder`
    // followed by the object name, and `line`) and kept as the wrapper's
    // error, returned by every later operation; construction goes on.
    void registerWrapper(const char* className, const char* folder, int line);

    // Texts of the record description, which outlive every table.
    const std::string* m_description = &s_noText;
    int m_kind = 0;
    const std::string* m_columnList = &s_noText;
    const char* m_serialColName = nullptr;
    void* m_serialValue = nullptr;
    void* m_secondValue = nullptr;
    std::unique_ptr<NXDBRowBase> m_pRow;
    char m_descriptor[21] = {};
    int m_inputsBound = 0;

private:
    static const std::string s_noText;

    struct Cursor {
        bool active = false;
        bool aborted = false;
        bool registered = false;
        NXDBConnectionLease lease;
        NXDBConnection* conn = nullptr;
        NXDBStatementLease stmt;
        std::vector<std::vector<DBValue>> procRows;
        std::size_t procNext = 0;
        bool isProcedure = false;
    };

    // The statement run last for one purpose and SQL text: run again on the
    // same connection, it is taken without a lookup. Tables with a record
    // layout share these per thread and layout (most tables are built for
    // one statement); others keep their own.
    enum Purpose { kSelect, kInsert, kUpdate, kDelete, kPurposes };
    struct ThreadMemos;
    struct StatementMemo {
        std::string partA, partB; // the variable parts the SQL text was made from
        std::string sql;
        NXDBConnection::CachedStatement* st = nullptr;
        std::uint64_t stamp = 0;
    };

    // One run of a statement: the connection, the statement, whether a row is ready.
    struct Run {
        NXDBConnectionLease lease;
        NXDBConnection* conn = nullptr;
        NXDBStatementLease stmt;
        bool row = false;
    };

    void cursorAborted() override;
    // The checks every operation starts with: an injected failure, a kept
    // error, and (tableOnly) whether the object is a table with a record.
    int opening(const char* operation, bool tableOnly);
    // Runs a statement once, binding `first` (the record when null) and then
    // `second`.
    int runOnce(StatementMemo& memo, const std::vector<DBValue>* first, const std::vector<DBValue>* second, Run& run,
                NXDBUse use = NXDBUse::Read);
    void closeCursor();
    int ready();
    int connectionFor(NXDBConnectionLease& lease, NXDBConnection*& conn, NXDBUse use = NXDBUse::Read);
    int prepare(NXDBConnection* conn, const std::string& sql, NXDBStatementLease& out);
    int prepare(NXDBConnection* conn, StatementMemo& memo, NXDBStatementLease& out);
    // Remakes the memo's SQL text when its parts changed.
    static bool remake(StatementMemo& memo, const std::string& partA, const std::string& partB);
    // The memo for `purpose` made from the two parts; `make` tells that its
    // SQL text is to be made.
    StatementMemo& memoFor(Purpose purpose, const std::string& partA, const std::string& partB, bool& make);
    int fail(int code, NXDBConnection* conn);
    int fetchOne();
    int fetchNext();
    int runProcedure(std::vector<std::vector<DBValue>>& rows);
    StatementMemo& selectMemo();
    int checkRecordTexts();
    int checkAssignedTexts(const DBBoundText& text);
    void bindRecord(DBStatement& stmt);
    template <class Source>
    void fillRecord(const Source& source);

    std::string m_objectName;
    DBtran* m_pTran;
    bool m_tranGone = false;
    int m_latched = 0;
    std::string m_latchedDetail;
    std::string m_orderBy;
    DBBoundText m_where;
    int m_whereError = 0;
    const NXDBRecordLayout* m_layout = nullptr;
    void* m_record = nullptr;
    long long* m_indicators = nullptr;
    int m_serialIndex = -1;
    std::vector<std::unique_ptr<NXDBDataTypeBase>> m_inputs;
    DBBoundText m_values;
    Cursor m_cursor;
    // The texts made from the layout and the object name, shared by every
    // table of the same layout and name.
    struct Shape;
    static const Shape* shapeFor(const NXDBRecordLayout* layout, const std::string& objectName,
                                 const char* serialColumn);
    const Shape* m_shape = nullptr;
    // What each column of a fetch is read as (see DBStatement::readColumns).
    const std::string& expect() const;
    StatementMemo m_memos[kPurposes];
    DBBoundText m_assignments;
    NXDBFormatMemo m_whereFormat, m_updateFormat;
};

// Fetches one row into the table's record (on a procedure: runs it with the
// bound arguments and fetches its first result row). The bool and the two
// ints are not used.
int getOneRow(DBtable* table, bool unused = false, int unused2 = -1, int unused3 = 0);
// Fetches the next row; 100 after the last. The int pointer and the two ints
// are not used.
int getNextRow(DBtable* table, int* unused = nullptr, int unused2 = -1, int unused3 = 0);
