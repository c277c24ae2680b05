#pragma once
// Column objects: one heap object per column of a row object, or per argument
// of a stored-procedure call. Each holds one value of one database type, a
// null flag, an updated status and a text image of the value. The database
// access layer (DBtable) fills them through their virtual operations.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

// printf formats of the primitive column types: one int, one long long and
// one double (floats are promoted to double for printing).
// Column types name them by address: NXDBPrimitiveType<int, &NXDB_int_format, 1>.
extern const char* const NXDB_int_format;
extern const char* const NXDB___int64_format;
extern const char* const NXDB_float_format;

enum UpdatedStatus : std::int32_t {
    NXDB_NOT_UPDATED = 0,
    NXDB_UPDATED = 1,
};

// Data type ids of the column family.
enum NXDBDataTypeId {
    NXDB_TYPE_INT = 1,
    NXDB_TYPE_FLOAT = 2,
    NXDB_TYPE_INT64 = 4,
    NXDB_TYPE_DATETIME = 5,
    NXDB_TYPE_STRING = 6,
};

// The timestamp value of the date-time column objects, laid out as the ODBC
// TIMESTAMP_STRUCT. `fraction` counts nanoseconds.
struct NXTIMESTAMP_STRUCT {
    std::int16_t year;
    std::uint16_t month;
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint32_t fraction;

    NXTIMESTAMP_STRUCT() { std::memset(this, 0, sizeof *this); }
};
static_assert(sizeof(NXTIMESTAMP_STRUCT) == 16, "NXTIMESTAMP_STRUCT is 16 bytes");

// The member type of date-time (`t`) columns of the plain row records. The two
// buffers belong to the database access layer: it keeps the text form of the
// value in `dbText` while it binds or fetches the column.
struct DB_DATETIME {
    std::int16_t year;
    std::uint16_t month;
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint32_t fraction;
    char dbText[40];
    char dbExtra[4];

    DB_DATETIME() { clear(); }
    ~DB_DATETIME() {}

    void clear()
    {
        year = 0;
        month = day = hour = minute = second = 0;
        fraction = 0;
        dbText[0] = 0;
        dbExtra[0] = 0;
    }
    // A cleared value (no date) is stored as NULL.
    bool isEmpty() const { return year == 0 && month == 0 && day == 0; }
};

// Text form of a timestamp, "YYYY-MM-DD HH:MM:SS" with ".nnnnnnnnn" when the
// fraction is not 0; the form the database keeps date-time columns in.
std::string nxdbFormatTimestamp(const NXTIMESTAMP_STRUCT& ts);
// Reads that form (fraction optional, "T" accepted between date and time).
// False, leaving `ts` unchanged, when the text is no such date-time.
bool nxdbParseTimestamp(const char* text, NXTIMESTAMP_STRUCT& ts);
// Seconds since 1970 (UTC) to a timestamp.
NXTIMESTAMP_STRUCT nxdbTimestampFromEpoch(long long seconds);
// Copies the date and time fields between the two value types.
template <class From, class To>
void nxdbCopyDateTime(const From& in, To& out)
{
    out.year = in.year;
    out.month = in.month;
    out.day = in.day;
    out.hour = in.hour;
    out.minute = in.minute;
    out.second = in.second;
    out.fraction = in.fraction;
}

// Root of every column object.
class NXDBDataTypeBase {
public:
    NXDBDataTypeBase() = default;
    NXDBDataTypeBase(const NXDBDataTypeBase&) = default;
    NXDBDataTypeBase& operator=(const NXDBDataTypeBase&) = default;

    // Stores `length` raw value bytes from `src`, `offset` bytes into the
    // value. Returns 1 when stored, 0 when the bytes do not fit the value.
    virtual int setData(const char* src, int offset, int length, bool flag) = 0;
    // Runs when the object becomes null.
    virtual void clearMemoryOnNULL() {}
    // Renders the value into the string image.
    virtual void setString() const = 0;
    const std::string& getStr() const { return m_strImage; }
    virtual ~NXDBDataTypeBase() = default;
    virtual int getDataType() const = 0;
    // The value as text (the argument is not used).
    virtual std::string toString(int) const = 0;

    // Changes the null flag; becoming null runs clearMemoryOnNULL.
    void setInternalNull(bool isNull);
    void setUpdated(UpdatedStatus status) { m_updated = status; }

    bool isNull() const { return m_isNull; }
    UpdatedStatus getUpdated() const { return m_updated; }
    bool getStatusByte() const { return m_status; }
    // Set by the database access layer once it has filled the object.
    void setStatusByte(bool status) { m_status = status; }

protected:
    void clearStatusByte() { m_status = false; }
    void setImage(std::string text) const { m_strImage = std::move(text); }

private:
    bool m_isNull = true;
    UpdatedStatus m_updated = NXDB_NOT_UPDATED;
    bool m_flag = false;
    mutable std::string m_strImage;
    std::string m_secondText;
    bool m_status = false;
    std::intptr_t m_word = 0;
};

// Stores raw bytes into a trivially copyable value; shared by the primitive
// and date-time types.
int nxdbStoreBytes(void* value, std::size_t valueSize, const char* src, int offset, int length);
// Bounded print of one value with a printf format: at most 99 characters.
std::string nxdbPrintBounded(const char* format, ...) __attribute__((format(printf, 1, 2)));

template <class T, const char* const* Format, int TypeId>
class NXDBPrimitiveType : public NXDBDataTypeBase {
public:
    NXDBPrimitiveType()
    {
        setInternalNull(true);
        setUpdated(NXDB_NOT_UPDATED);
    }
    explicit NXDBPrimitiveType(T value) : m_value(value)
    {
        setInternalNull(false);
        setUpdated(NXDB_UPDATED);
    }

    static const char* getFormatString() { return *Format; }

    int setData(const char* src, int offset, int length, bool) override
    {
        int stored = nxdbStoreBytes(&m_value, sizeof m_value, src, offset, length);
        clearStatusByte();
        return stored;
    }
    void setString() const override { setImage(toString(0)); }
    int getDataType() const override { return TypeId; }
    std::string toString(int) const override
    {
        if constexpr (std::is_floating_point_v<T>)
            return nxdbPrintBounded(*Format, static_cast<double>(m_value));
        else
            return nxdbPrintBounded(*Format, m_value);
    }

    T getValue() const { return m_value; }

private:
    T m_value; // left unset by the default constructor, as the value of a null column
};

template <class T, int TypeId>
class NXDBCompositeType : public NXDBDataTypeBase {
public:
    NXDBCompositeType()
    {
        setInternalNull(true);
        setUpdated(NXDB_NOT_UPDATED);
    }
    explicit NXDBCompositeType(const T& value) : m_value(value)
    {
        setInternalNull(false);
        setUpdated(NXDB_UPDATED);
    }

    int getDataType() const override { return TypeId; }
    const T& getValue() const { return m_value; }
    T& value() { return m_value; }

protected:
    T m_value{};
};

using NXDBIntType = NXDBPrimitiveType<int, &NXDB_int_format, NXDB_TYPE_INT>;
using NXDBInt64Type = NXDBPrimitiveType<long long, &NXDB___int64_format, NXDB_TYPE_INT64>;
using NXDBFloatType = NXDBPrimitiveType<float, &NXDB_float_format, NXDB_TYPE_FLOAT>;

// Text column object (`s`, `sN` and `uN` columns, text procedure arguments).
class NXDB_string : public NXDBCompositeType<std::string, NXDB_TYPE_STRING> {
public:
    NXDB_string() = default;
    explicit NXDB_string(const std::string& text) : NXDBCompositeType(text) {}
    // A null pointer makes a null column object.
    explicit NXDB_string(const char* text);

    // Replaces the text from `offset` on with `length` bytes of `src`
    // (fetches deliver long texts in pieces).
    int setData(const char* src, int offset, int length, bool flag) override;
    void clearMemoryOnNULL() override { m_value.clear(); }
    void setString() const override { setImage(m_value); }
    std::string toString(int) const override { return m_value; }
};

// Date-time column object (`t` columns).
class NXDB_datetime : public NXDBCompositeType<NXTIMESTAMP_STRUCT, NXDB_TYPE_DATETIME> {
public:
    NXDB_datetime() = default;

    int setData(const char* src, int offset, int length, bool flag) override;
    void setString() const override { setImage(toString(0)); }
    std::string toString(int) const override { return nxdbFormatTimestamp(m_value); }
};
