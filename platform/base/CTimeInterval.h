#pragma once
#include <cstdint>

// A time span in 100-nanosecond units.
class CTimeInterval {
public:
    static constexpr std::int64_t kUnitsPerMillisecond = 10'000;
    static constexpr std::int64_t kUnitsPerSecond = 10'000'000;

    explicit constexpr CTimeInterval(std::int64_t units) : m_units(units) {}

    static constexpr CTimeInterval FromSeconds(std::int64_t seconds)
    {
        return CTimeInterval(seconds * kUnitsPerSecond);
    }

    // Whole milliseconds, truncated toward zero (-9,999 units give 0).
    constexpr std::int64_t AsMilliseconds() const { return m_units / kUnitsPerMillisecond; }

    constexpr std::int64_t Units() const { return m_units; }

private:
    std::int64_t m_units;
};
