#pragma once
// The generator of table and stored-procedure records. One description per
// database object makes its three classes:
//  - X_t2, the row class (base NXDBRowBase): one column object per column;
//  - X_t, the plain row record: one C member per column, which callers fill
//    before an insert and read after a fetch;
//  - X, the wrapper (base DBtable): owns the record and, in the new database
//    mode, a row object, and registers with the transaction it is built on.
//
// A description lists the columns as an X-macro of (name, schema code) and
// gives the rest with designated initializers, in this order:
//
//   #define APP_Orbis_COLUMNS(COL) COL(id, i) COL(number, i) COL(aliasName, s513) COL(refTime, x)
//   NXDB_TABLE(APP_Orbis, APP_Orbis_COLUMNS,
//              .dbName = "APP_Orbis", .headerVersion = "1.20.278.3", .orderBy = "id",
//              .serialColumn = "id", .primaryKey = {"id"},
//              .foreignKeys = {{"APP_Orbis", "parentId", "id"}})
//
//   #define AppGetCloudListWithStatus_COLUMNS(COL) COL(cloudId, i) COL(cloudName, s511)
//   NXDB_PROCEDURE(AppGetCloudListWithStatus, AppGetCloudListWithStatus_COLUMNS, (int, int, int),
//                  .dbName = "AppGetCloudListWithStatus", .descriptor = "00d:0000000000000000")
//
// Schema codes: i int32; x and b int64 (x: a time kept as a number); f float;
// t DB_DATETIME; sN and uN char[N] (text of at most N-1 characters); s a heap
// text (char*, owned by the record). The schema string announced to the
// database layer is the codes joined by "|" with every x read as b.
//
// Text members are filled through the record's checked setter, which refuses
// a text longer than the column and leaves the member unchanged:
//     if (!rec->setText(rec->aliasName, alias)) ... too long
// The record's copy (operator=, used by setValues) cuts texts to the column.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBErrorSink.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtable.h"
#include "platform/db/NXDBRowBase.h"

// Named operation for the fault-injection hook: the first filling of a row
// class's statics.
#define NXDB_OP_FILL_STATICS "NXDBRowBase::fillStatics"

struct NXDBCode {
    char kind;
    int width;
};

constexpr NXDBCode nxdbCode(const char* code)
{
    NXDBCode c{code[0], 0};
    for (const char* p = code + 1; *p; ++p)
        c.width = c.width * 10 + (*p - '0');
    return c;
}

template <int W>
struct NXDBTextMember {
    using type = char[W];
};
template <>
struct NXDBTextMember<0> {
    using type = char*;
};

template <char K, int W>
struct NXDBMemberKind;
template <int W>
struct NXDBMemberKind<'i', W> {
    using type = std::int32_t;
};
template <int W>
struct NXDBMemberKind<'x', W> {
    using type = long long;
};
template <int W>
struct NXDBMemberKind<'b', W> {
    using type = long long;
};
template <int W>
struct NXDBMemberKind<'f', W> {
    using type = float;
};
template <int W>
struct NXDBMemberKind<'t', W> {
    using type = DB_DATETIME;
};
template <int W>
struct NXDBMemberKind<'s', W> : NXDBTextMember<W> {
};
template <int W>
struct NXDBMemberKind<'u', W> : NXDBTextMember<W> {
    static_assert(W > 0, "u columns have a width");
};

template <NXDBCode C>
using NXDBMember_t = typename NXDBMemberKind<C.kind, C.width>::type;

// Base of the plain row records: the checked text setters.
struct NXDBRecordBase {
    // Refuses (false, field unchanged) a text longer than N-1 characters. A
    // null text makes the field empty.
    template <std::size_t N>
    static bool setText(char (&field)[N], const char* text)
    {
        std::size_t len = text ? strnlen(text, N) : 0;
        if (len >= N)
            return false;
        std::memcpy(field, text ? text : "", len);
        field[len] = 0;
        return true;
    }
    template <std::size_t N>
    static bool setText(char (&field)[N], const std::string& text)
    {
        if (text.size() >= N || text.find('\0') != std::string::npos)
            return false;
        std::memcpy(field, text.c_str(), text.size() + 1);
        return true;
    }
    // Heap texts have no limit; a null text makes the member null.
    static bool setText(char*& field, const char* text);
    static bool setText(char*& field, const std::string& text) { return setText(field, text.c_str()); }
};

namespace nxdb_record {

template <class T>
void init(T& v)
{
    v = T();
}
template <std::size_t N>
void init(char (&v)[N])
{
    std::memset(v, 0, N);
}
inline void init(char*& v)
{
    v = nullptr;
}
inline void init(DB_DATETIME& v)
{
    v.clear();
}

template <class T>
void release(T&)
{
}
inline void release(char*& v)
{
    delete[] v;
    v = nullptr;
}

template <class T>
void copy(T& to, const T& from)
{
    to = from;
}
// At most N-1 characters, always terminated, also when the source holds no
// terminator.
template <std::size_t N>
void copy(char (&to)[N], const char (&from)[N])
{
    std::size_t len = strnlen(from, N - 1);
    std::memmove(to, from, len);
    to[len] = 0;
}
void copy(char*& to, char* const& from);

} // namespace nxdb_record

struct NXDBForeignKey {
    const char* table;
    const char* column;
    const char* referenced;
};

// What a description gives besides its columns (designated initializers, in
// this order).
struct NXDBObjectInfo {
    const char* dbName = nullptr; // database object name; the class name when null
    const char* headerVersion = "";
    const char* orderBy = "";
    const char* serialColumn = "";
    const char* primaryKey[8] = {};
    NXDBForeignKey foreignKeys[8] = {};
    const char* descriptor = ""; // procedures
};

std::unique_ptr<NXDBDataTypeBase> nxdbMakeColumnObject(char kind);
// Schema string, column list text and foreign-key map of a description.
NXDBForeignKeyMap nxdbForeignKeyMap(const NXDBObjectInfo& info);
std::string nxdbColumnListText(const NXDBColumnLayout* columns, std::size_t count);

// The row class of a description.
template <class Desc>
class NXDBRow : public NXDBRowBase {
public:
    NXDBRow()
    {
        if (!s_isInitialized.load(std::memory_order_acquire)) {
            lock();
            struct Unlock {
                NXDBRowBase* row;
                ~Unlock() { row->unLock(); }
            } unlock{this};
            if (!s_isInitialized.load(std::memory_order_relaxed))
                fillStatics();
        }
        m_serialColName = Desc::info.serialColumn ? Desc::info.serialColumn : "";
    }

    int getSerialColNum() override
    {
        if (m_serialColName.empty())
            return -1;
        for (std::size_t i = 0; i < m_staticColumnVec.size(); ++i)
            if (m_staticColumnVec[i] == m_serialColName)
                return static_cast<int>(i);
        return -1;
    }
    std::string getTableName() override { return m_name; }
    // "a = ?" per key column, joined by "AND " (no blank before it).
    std::string getPrimaryWhere() override
    {
        std::string where;
        for (const char* key : Desc::info.primaryKey) {
            if (!key)
                continue;
            if (!where.empty())
                where += "AND ";
            where += key;
            where += " = ?";
        }
        return where;
    }
    std::vector<NXDBDataTypeBase*> getPrimaryData() override
    {
        std::vector<NXDBDataTypeBase*> data;
        const auto& columns = columnObjects();
        for (std::size_t index : primaryKeyColumns())
            data.push_back(columns[index]);
        return data;
    }
    std::string getStructDef() override { return structSchema; }
    void setTableName(std::string name) override { m_name = std::move(name); }
    const char* getColumnName_t2(const int& i) const override
    {
        return m_staticColumnVec[static_cast<std::size_t>(i)].c_str();
    }
    void pushColumnName(const char* name) override { m_staticColumnVec.push_back(name); }
    int getHeaderType() override { return m_type; }
    virtual NXDBForeignKeyMap getForeignKeyMap() { return m_foreignKeyMap; }

    static inline std::string m_name;
    static inline int m_type = 0;
    static inline std::string structSchema;
    static inline NXDBForeignKeyMap m_foreignKeyMap;
    static inline std::vector<std::string> m_staticColumnVec;
    static inline std::atomic<bool> s_isInitialized{false};

protected:
    void makeColumns(std::vector<NXDBDataTypeBase*>& columns) const override
    {
        const auto& layout = Desc::layout();
        columns.reserve(layout.size());
        // Owned by the column list from here on: the base destructor
        // deletes it also when a later step throws.
        for (const NXDBColumnLayout& col : layout)
            columns.push_back(nxdbMakeColumnObject(col.kind).release());
    }

private:
    // Positions of the key columns that are columns of the row, in key order.
    static const std::vector<std::size_t>& primaryKeyColumns()
    {
        static const std::vector<std::size_t> positions = [] {
            std::vector<std::size_t> found;
            const auto& layout = Desc::layout();
            for (const char* key : Desc::info.primaryKey) {
                if (!key)
                    continue;
                for (std::size_t i = 0; i < layout.size(); ++i) {
                    if (std::strcmp(layout[i].name, key) == 0) {
                        found.push_back(i);
                        break;
                    }
                }
            }
            return found;
        }();
        return positions;
    }

    // Runs under the class lock. Everything is built first and stored at the
    // end, so a failure leaves the statics as they were.
    void fillStatics()
    {
        if (int rc = NxFaultInjection::check(NXDB_OP_FILL_STATICS))
            throw NXDBException(rc, "injected failure while filling the row class statics");
        std::string schema = fillForTime(Desc::schema);
        NXDBForeignKeyMap foreignKeys = nxdbForeignKeyMap(Desc::info);
        std::vector<std::string> names = m_staticColumnVec;
        for (const NXDBColumnLayout& col : Desc::layout())
            names.push_back(col.name);

        setTableName(Desc::className);
        m_type = Desc::kind;
        structSchema.swap(schema);
        for (auto& [table, columns] : foreignKeys)
            m_foreignKeyMap[table] = std::move(columns);
        m_staticColumnVec.swap(names);
        s_isInitialized.store(true, std::memory_order_release);
    }
};

// Shared by the wrapper constructors.
template <class Desc>
struct NXDBWrapperParts {
    // The table layer's texts for the record layout, made by the first table.
    static inline std::atomic<const void*> shape{nullptr};

    static const char* dbName() { return Desc::info.dbName ? Desc::info.dbName : Desc::className; }
    static const NXDBRecordLayout& recordLayout()
    {
        static const NXDBRecordLayout layout{Desc::layout().data(), Desc::layout().size()};
        return layout;
    }
    static const std::string& columnList()
    {
        static const std::string text = nxdbColumnListText(Desc::layout().data(), Desc::layout().size());
        return text;
    }
    static const std::string& description()
    {
        static const std::string text =
            std::string(Desc::kind == NXDB_KIND_PROCEDURE ? "Procedure " : "Table ") + Desc::className;
        return text;
    }
};

template <class Desc, class Row>
class NXDBTableWrapper : public DBtable {
public:
    using Record = typename Desc::Record;

    NXDBTableWrapper(DBtran* tran, int line)
        : DBtable(NXDBWrapperParts<Desc>::dbName(), 0, tran), m_headerVersion(Desc::info.headerVersion)
    {
        m_kind = NXDB_KIND_TABLE;
        m_columnList = &NXDBWrapperParts<Desc>::columnList();
        m_serialColName = Desc::info.serialColumn ? Desc::info.serialColumn : "";
        m_secondValue = nullptr;
        m_description = &NXDBWrapperParts<Desc>::description();
        setRecordLayout(&NXDBWrapperParts<Desc>::recordLayout(), &m_data, &NXDBWrapperParts<Desc>::shape);
        m_serialValue = serialMember();
        setOrderBy(Desc::info.orderBy);
        dataBindClearFirstTime();
        setExtIndicatorArray(m_indicators.data());
        if (b_newDBBase)
            m_pRow = std::make_unique<Row>();
        registerWrapper(Desc::className, "include/Db/Tbl/", line);
    }
    ~NXDBTableWrapper() override
    {
        dataBindClear();
        m_pRow.reset();
    }

    Record* getDataPtr() { return &m_data; }
    const char* getHeaderVersion() const { return m_headerVersion; }
    const std::array<long long, Desc::columnCount>& indicators() const { return m_indicators; }
    // Copies a record in (before rowInsert); texts are cut to their columns.
    void setValues(const Record* record)
    {
        if (record)
            m_data = *record;
    }

private:
    void* serialMember()
    {
        for (const NXDBColumnLayout& col : Desc::layout())
            if (Desc::info.serialColumn && std::strcmp(col.name, Desc::info.serialColumn) == 0)
                return reinterpret_cast<char*>(&m_data) + col.offset;
        return nullptr;
    }

    const char* m_headerVersion;
    Record m_data;
    std::array<long long, Desc::columnCount> m_indicators{};
};

// Column object of a procedure argument type.
template <class T>
struct NXDBArgObject;
template <>
struct NXDBArgObject<int> {
    using type = NXDBIntType;
};
template <>
struct NXDBArgObject<long long> {
    using type = NXDBInt64Type;
};
template <>
struct NXDBArgObject<const char*> {
    using type = NXDB_string;
};

template <class Desc, class Row, class... Args>
class NXDBProcedureWrapper : public DBtable {
public:
    using Record = typename Desc::Record;

    NXDBProcedureWrapper(DBtran* tran, int line) : DBtable(NXDBWrapperParts<Desc>::dbName(), 0, tran)
    {
        m_kind = NXDB_KIND_PROCEDURE;
        m_columnList = &NXDBWrapperParts<Desc>::columnList();
        m_serialColName = nullptr;
        m_serialValue = nullptr;
        m_description = &NXDBWrapperParts<Desc>::description();
        setRecordLayout(&NXDBWrapperParts<Desc>::recordLayout(), &m_data, &NXDBWrapperParts<Desc>::shape);
        dataBindClearFirstTime();
        if constexpr (Desc::columnCount > 0)
            setExtIndicatorArray(m_indicators.data());
        if (b_newDBBase)
            m_pRow = std::make_unique<Row>();
        std::snprintf(m_descriptor, sizeof m_descriptor, "%s", Desc::info.descriptor ? Desc::info.descriptor : "");
        registerWrapper(Desc::className, "include/Db/Proc/", line);
    }
    ~NXDBProcedureWrapper() override { m_pRow.reset(); }

    Record* getDataPtr() { return &m_data; }

    // Binds the call's arguments. In the old database mode integer
    // arguments are printed into the values clause (as bound values); a
    // procedure with a text argument binds every argument as an input in
    // both modes, so that no character of a text can change the call.
    void setValues(Args... args)
    {
        if (b_newDBBase || !kAllIntegers) {
            auto objects = std::make_tuple(std::make_unique<typename NXDBArgObject<Args>::type>(args)...);
            std::apply([this](auto&... o) { setNXDBValues(o.release()...); }, objects);
            m_inputsBound = 1;
        } else if constexpr (sizeof...(Args) > 0) {
            valuesClauseCheck(15 * sizeof...(Args) - 1);
            static const std::string format = integerFormat();
            CallDBsprintfWrapper(format.c_str(), args...);
        }
    }
    void setNXDBValues(typename NXDBArgObject<Args>::type*... objects)
    {
        ClearBoundInputs();
        (BindInput(objects), ...);
    }

private:
    static constexpr bool kAllIntegers = (std::is_integral_v<Args> && ...);

    static std::string integerFormat()
    {
        std::string format;
        ((format += (format.empty() ? "" : ","), format += (sizeof(Args) > sizeof(int) ? "%lld" : "%d")), ...);
        return format;
    }

    Record m_data;
    std::array<long long, Desc::columnCount> m_indicators{};
};

#define NXDB_RECORD_MEMBER(name, code) NXDBMember_t<nxdbCode(#code)> name;
#define NXDB_RECORD_INIT(name, code) nxdb_record::init(name);
#define NXDB_RECORD_FREE(name, code) nxdb_record::release(name);
#define NXDB_RECORD_COPY(name, code) nxdb_record::copy(name, other.name);
#define NXDB_SCHEMA_CODE(name, code) #code "|"
#define NXDB_COUNT_COLUMN(name, code) +1
#define NXDB_LAYOUT_ENTRY(name, code)                                                                                  \
    NXDBColumnLayout{#name, nxdbCode(#code).kind, nxdbCode(#code).width, offsetof(Record, name)},
#define NXDB_ARGS_TAIL(...) __VA_OPT__(, ) __VA_ARGS__

#define NXDB_DESCRIBE(X, COLUMNS, KIND, ...)                                                                           \
    struct X##_t : NXDBRecordBase {                                                                                    \
        COLUMNS(NXDB_RECORD_MEMBER)                                                                                    \
        X##_t() { COLUMNS(NXDB_RECORD_INIT) }                                                                          \
        ~X##_t(){COLUMNS(NXDB_RECORD_FREE)} X##_t(const X##_t& other) : X##_t() { *this = other; }                     \
        X##_t& operator=(const X##_t& other)                                                                           \
        {                                                                                                              \
            if (this != &other) {                                                                                      \
                COLUMNS(NXDB_RECORD_COPY)                                                                              \
            }                                                                                                          \
            return *this;                                                                                              \
        }                                                                                                              \
    };                                                                                                                 \
    struct X##_desc {                                                                                                  \
        using Record = X##_t;                                                                                          \
        static constexpr const char* className = #X;                                                                   \
        static constexpr int kind = KIND;                                                                              \
        static constexpr NXDBObjectInfo info{__VA_ARGS__};                                                             \
        static constexpr const char* schema = "" COLUMNS(NXDB_SCHEMA_CODE);                                            \
        static constexpr std::size_t columnCount = 0 COLUMNS(NXDB_COUNT_COLUMN);                                       \
        static const std::array<NXDBColumnLayout, columnCount>& layout()                                               \
        {                                                                                                              \
            static const std::array<NXDBColumnLayout, columnCount> columns = {COLUMNS(NXDB_LAYOUT_ENTRY)};             \
            return columns;                                                                                            \
        }                                                                                                              \
    };                                                                                                                 \
    class X##_t2 : public NXDBRow<X##_desc> {};

#define NXDB_TABLE(X, COLUMNS, ...)                                                                                    \
    NXDB_DESCRIBE(X, COLUMNS, NXDB_KIND_TABLE, __VA_ARGS__)                                                            \
    class X : public NXDBTableWrapper<X##_desc, X##_t2> {                                                              \
    public:                                                                                                            \
        explicit X(DBtran* tran) : NXDBTableWrapper(tran, __LINE__) {}                                                 \
    };

#define NXDB_PROCEDURE(X, COLUMNS, ARGS, ...)                                                                          \
    NXDB_DESCRIBE(X, COLUMNS, NXDB_KIND_PROCEDURE, __VA_ARGS__)                                                        \
    class X : public NXDBProcedureWrapper<X##_desc, X##_t2 NXDB_ARGS_TAIL ARGS> {                                      \
    public:                                                                                                            \
        explicit X(DBtran* tran) : NXDBProcedureWrapper(tran, __LINE__) {}                                             \
    };
