#pragma once
// One value bound to, or read from, a statement.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

struct DBValue {
    enum Type : unsigned char { Null, Int, Real, Text };

    Type type = Null;
    long long i = 0;
    double d = 0;
    std::string s;

    DBValue() = default;
    DBValue(int v) : type(Int), i(v) {}
    DBValue(long long v) : type(Int), i(v) {}
    DBValue(double v) : type(Real), d(v) {}
    DBValue(std::string v) : type(Text), s(std::move(v)) {}
    DBValue(const char* v) : type(v ? Text : Null), s(v ? v : "") {}

    bool isNull() const { return type == Null; }
    bool operator==(const DBValue& o) const { return type == o.type && i == o.i && d == o.d && s == o.s; }
};

// Values to bind, given as a vector or a braced list; a view, valid for the
// call it is passed to.
class DBValueList {
public:
    DBValueList() = default;
    DBValueList(const std::vector<DBValue>& values) : m_data(values.data()), m_size(values.size()) {}
    // The braced list lives until the end of the call's full expression,
    // as long as the view is used.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
    DBValueList(std::initializer_list<DBValue> values) : m_data(values.begin()), m_size(values.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    const DBValue* begin() const
    {
        return m_data;
    }
    const DBValue* end() const
    {
        return m_data + m_size;
    }
    std::size_t size() const
    {
        return m_size;
    }
    bool empty() const
    {
        return m_size == 0;
    }
    const DBValue& operator[](std::size_t i) const
    {
        return m_data[i];
    }

private:
    const DBValue* m_data = nullptr;
    std::size_t m_size = 0;
};
