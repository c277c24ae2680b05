#pragma once
// One value bound to, or read from, a statement.
#include <string>
#include <utility>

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
    bool operator==(const DBValue& o) const
    {
        return type == o.type && i == o.i && d == o.d && s == o.s;
    }
};
