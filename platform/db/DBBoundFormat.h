#pragma once
// Turns a printf-style statement format and its values into SQL text with
// parameter markers and the values to bind. No value is ever pasted into the
// SQL text:
//  - a conversion outside a literal (%d, %u, %lld, %f, %s, ...) becomes "?",
//    bound as a number (a text for %s and %c);
//  - a literal that is exactly one conversion ('%s', '%d') becomes "?", bound
//    as the text printf would have written (width and precision kept);
//  - a conversion inside a longer literal ('%%%s%%') becomes the literal's
//    parts joined to the bound value: ('%' || ? || '%');
//  - %L takes a list (any container of numbers or texts) and becomes one
//    marker per element: "IN %L" gives "IN (?, ?, ?)", "IN (%L)" gives
//    "IN (?, ?, ?)"; an empty list after IN gives a subquery with no rows;
//  - "%%" stays a percent sign, inside literals and outside (the modulo);
//  - %s right after IN, a conversion inside a quoted identifier ("", ``
//    or []) or inside a comment (--, /* */), %n, %p,
//    "*" widths, more or fewer values than conversions and a value that does
//    not fit its conversion are errors (NXDB_E_FORMAT).
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/db/DBValue.h"

// One value given to a statement format.
struct NXDBArg {
    enum Kind : unsigned char { Int, UInt, Real, Text, List };

    Kind kind = Int;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    const char* s = nullptr; // null: a null text (bound as NULL)
    std::size_t len = 0;
    std::vector<DBValue> list;
};

namespace nxdb_detail {

template <class T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;

template <class T>
concept ListLike = !TextLike<T> && requires(const T& c)
{
    std::begin(c);
    std::end(c);
};

template <class T>
DBValue listElement(const T& v)
{
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return DBValue(static_cast<long long>(v));
    else if constexpr (std::is_floating_point_v<T>)
        return DBValue(static_cast<double>(v));
    else {
        static_assert(TextLike<T>, "a %L list holds numbers or texts");
        std::string_view text(v);
        return DBValue(std::string(text));
    }
}

} // namespace nxdb_detail

template <class T>
NXDBArg nxdbMakeArg(const T& value)
{
    NXDBArg arg;
    using V = std::remove_cv_t<T>;
    if constexpr (std::is_enum_v<V>) {
        return nxdbMakeArg(static_cast<std::underlying_type_t<V>>(value));
    } else if constexpr (std::is_same_v<V, bool> || (std::is_integral_v<V> && std::is_signed_v<V>)) {
        arg.kind = NXDBArg::Int;
        arg.i = static_cast<long long>(value);
    } else if constexpr (std::is_integral_v<V>) {
        arg.kind = NXDBArg::UInt;
        arg.u = static_cast<unsigned long long>(value);
    } else if constexpr (std::is_floating_point_v<V>) {
        arg.kind = NXDBArg::Real;
        arg.d = static_cast<double>(value);
    } else if constexpr (std::is_array_v<V>) {
        // A fixed text field of a record: up to its terminator or its size.
        static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<V>>, char>, "arrays are passed as texts");
        arg.kind = NXDBArg::Text;
        arg.s = value;
        arg.len = strnlen(value, std::extent_v<V>);
    } else if constexpr (std::is_pointer_v<V>) {
        static_assert(std::is_same_v<std::remove_cv_t<std::remove_pointer_t<V>>, char>, "only char pointers are texts");
        arg.kind = NXDBArg::Text;
        arg.s = value;
        arg.len = value ? std::strlen(value) : 0;
    } else if constexpr (nxdb_detail::TextLike<V>) {
        std::string_view text(value);
        arg.kind = NXDBArg::Text;
        arg.s = text.data() ? text.data() : "";
        arg.len = text.size();
    } else if constexpr (nxdb_detail::ListLike<V>) {
        arg.kind = NXDBArg::List;
        for (const auto& element : value)
            arg.list.push_back(nxdb_detail::listElement(element));
    } else {
        static_assert(sizeof(V) == 0, "value type cannot be bound");
    }
    return arg;
}

// The SQL text and its parameters.
struct DBBoundText {
    std::string sql;
    std::vector<DBValue> params;
    // Per parameter: the column it is assigned to ("name = %s"), else empty.
    std::vector<std::string> paramColumns;
    std::string error; // why the format was refused
    // The cached plan the text was made from (see nxdbTranslate).
    const void* plan = nullptr;
};

// The plan of the format a caller translated last, kept by the caller so
// that the same format is not parsed again.
struct NXDBFormatMemo {
    std::shared_ptr<const void> plan;
};

// Translates `format` with `count` values; NXDB_OK or NXDB_E_FORMAT.
int nxdbTranslate(const char* format, const NXDBArg* args, std::size_t count, DBBoundText& out,
                  NXDBFormatMemo* memo = nullptr);

// Packs the values of a variadic call and translates.
template <class... A>
int nxdbTranslateValues(const char* format, DBBoundText& out, const A&... values)
{
    if constexpr (sizeof...(A) == 0) {
        return nxdbTranslate(format, nullptr, 0, out);
    } else {
        const NXDBArg args[] = {nxdbMakeArg(values)...};
        return nxdbTranslate(format, args, sizeof...(A), out);
    }
}
