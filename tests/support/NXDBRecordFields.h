#pragma once
// Generic access to the columns of a plain row record through its layout:
// fill every column with values made from a seed, and show a column as text
// so that two records can be compared column by column.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/NXDBRecord.h"

namespace nxdbtest {

template <class Desc>
const NXDBRecordLayout& layoutOf()
{
    return NXDBWrapperParts<Desc>::recordLayout();
}

inline char* fieldOf(void* record, const NXDBColumnLayout& col)
{
    return static_cast<char*>(record) + col.offset;
}
inline const char* fieldOf(const void* record, const NXDBColumnLayout& col)
{
    return static_cast<const char*>(record) + col.offset;
}

inline const NXDBColumnLayout* findColumn(const NXDBRecordLayout& layout, const std::string& name)
{
    for (std::size_t i = 0; i < layout.count; ++i)
        if (name == layout.columns[i].name)
            return &layout.columns[i];
    return nullptr;
}

// Fills every column: numbers from the seed and the column's position
// (64-bit columns beyond 32 bits), fixed texts to their full width (N-1
// characters), heap texts with a few thousand characters, date-times with a
// valid date. `terminate` false leaves the fixed texts without a terminator.
inline void fillRecord(const NXDBRecordLayout& layout, void* record, int seed, bool terminate = true)
{
    for (std::size_t k = 0; k < layout.count; ++k) {
        const NXDBColumnLayout& col = layout.columns[k];
        char* field = fieldOf(record, col);
        const int n = static_cast<int>(k);
        const char letter = static_cast<char>('a' + (seed * 7 + n) % 26);
        switch (col.kind) {
        case 'i': {
            std::int32_t v = seed * 1000 + n + 1;
            std::memcpy(field, &v, sizeof v);
            break;
        }
        case 'x':
        case 'b': {
            long long v = (static_cast<long long>(seed) << 40) + n;
            std::memcpy(field, &v, sizeof v);
            break;
        }
        case 'f': {
            float v = static_cast<float>(seed) + static_cast<float>(n) / 4;
            std::memcpy(field, &v, sizeof v);
            break;
        }
        case 't': {
            auto* dt = reinterpret_cast<DB_DATETIME*>(field);
            dt->clear();
            dt->year = static_cast<std::int16_t>(2000 + seed);
            dt->month = static_cast<std::uint16_t>(n % 12 + 1);
            dt->day = static_cast<std::uint16_t>(n % 28 + 1);
            dt->hour = static_cast<std::uint16_t>(n % 24);
            dt->minute = static_cast<std::uint16_t>(seed % 60);
            dt->second = static_cast<std::uint16_t>(n % 60);
            break;
        }
        default:
            if (col.width > 0) {
                std::memset(field, letter, static_cast<std::size_t>(col.width));
                if (terminate)
                    field[col.width - 1] = 0;
            } else {
                NXDBRecordBase::setText(*reinterpret_cast<char**>(field), std::string(3000 + n, letter));
            }
        }
    }
}

// One column as text: numbers as numbers, date-times as fields, texts as
// their length and a hash (fixed texts read up to their width).
inline std::string showColumn(const NXDBColumnLayout& col, const void* record)
{
    const char* field = fieldOf(record, col);
    auto showText = [](const char* text, std::size_t len) {
        return "text[" + std::to_string(len) + "]#" + std::to_string(std::hash<std::string>()(std::string(text, len)));
    };
    std::string out = std::string(col.name) + "=";
    switch (col.kind) {
    case 'i': {
        std::int32_t v;
        std::memcpy(&v, field, sizeof v);
        return out + std::to_string(v);
    }
    case 'x':
    case 'b': {
        long long v;
        std::memcpy(&v, field, sizeof v);
        return out + std::to_string(v);
    }
    case 'f': {
        float v;
        std::memcpy(&v, field, sizeof v);
        return out + std::to_string(v);
    }
    case 't': {
        const auto* dt = reinterpret_cast<const DB_DATETIME*>(field);
        char text[64];
        std::snprintf(text, sizeof text, "%d-%u-%u %u:%u:%u", dt->year, dt->month, dt->day, dt->hour, dt->minute,
                      dt->second);
        return out + text;
    }
    default:
        if (col.width > 0)
            return out + showText(field, strnlen(field, static_cast<std::size_t>(col.width)));
        {
            const char* text = *reinterpret_cast<char* const*>(field);
            return out + (text ? showText(text, std::strlen(text)) : "<null>");
        }
    }
}

inline std::vector<std::string> showRecord(const NXDBRecordLayout& layout, const void* record)
{
    std::vector<std::string> out;
    for (std::size_t k = 0; k < layout.count; ++k)
        out.push_back(showColumn(layout.columns[k], record));
    return out;
}

// The stored (encrypted) form of a password as the schema accepts it: the
// version tag and then filler, `length` characters in all.
inline std::string storedForm(std::size_t length)
{
    std::string text = "{NXPW3}";
    text.resize(length < text.size() ? text.size() : length, 'Q');
    return text;
}

} // namespace nxdbtest
