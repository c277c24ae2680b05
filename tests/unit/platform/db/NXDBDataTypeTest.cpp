// Column value types: null flag, updated status, status byte, raw stores and
// text images.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/db/NXDBDataTypeBase.h"

namespace {

using IntColumn = NXDBPrimitiveType<int, &NXDB_int_format, 1>;
using Int64Column = NXDBPrimitiveType<long long, &NXDB___int64_format, 4>;
using FloatColumn = NXDBPrimitiveType<float, &NXDB_float_format, 2>;

// The expected ids follow the order of the object array, so a new type has to be added to both
// lists and to the loop bound. The template columns report their third template argument (1, 4 and
// 2), while text and timestamp columns report 6 and 5.
TEST(NXDBDataType, DefaultObjectsAreNullWithTheirTypeIds)
{
    IntColumn i;
    Int64Column x;
    FloatColumn f;
    NXDB_string s;
    NXDB_datetime t;
    const NXDBDataTypeBase* all[] = {&i, &x, &f, &s, &t};
    const int ids[] = {1, 4, 2, 6, 5};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(all[k]->getDataType(), ids[k]);
        EXPECT_TRUE(all[k]->isNull());
        EXPECT_EQ(all[k]->getUpdated(), NXDB_NOT_UPDATED);
        EXPECT_FALSE(all[k]->getStatusByte());
    }
    // A null timestamp can still be read, and its fields are zero.
    EXPECT_EQ(t.getValue().year, 0);
    EXPECT_EQ(t.getValue().fraction, 0u);
}

TEST(NXDBDataType, SetDataStoresBytesButLeavesTheNullFlag)
{
    IntColumn i;
    int v = 1234;
    EXPECT_EQ(i.setData(reinterpret_cast<const char*>(&v), 0, 4, false), 1);
    EXPECT_TRUE(i.isNull());
    // The value was stored above, but a column counts as null until this flag is cleared
    // separately.
    i.setInternalNull(false);
    EXPECT_EQ(i.getValue(), 1234);

    // Offset 2, length 2 replaces bytes 2 and 3 only.
    IntColumn j(0x11223344);
    // On a little-endian machine 0x11223344 lies in memory as 44 33 22 11, so the store turns it
    // into 44 33 55 66. The byte checks below rely on that order.
    const char two[2] = {0x55, 0x66};
    EXPECT_EQ(j.setData(two, 2, 2, false), 1);
    unsigned char bytes[4];
    int value = j.getValue();
    std::memcpy(bytes, &value, 4);
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[1], 0x33);
    EXPECT_EQ(bytes[2], 0x55);
    EXPECT_EQ(bytes[3], 0x66);

    // Bytes beyond the value are refused, never written.
    const char many[8] = {};
    // Offset 2 plus length 4 would end at byte 6 of a 4-byte value. The next call starts before
    // the value. Both return 0 and leave the earlier bytes as they were.
    EXPECT_EQ(j.setData(many, 2, 4, false), 0);
    EXPECT_EQ(j.setData(many, -1, 1, false), 0);
    EXPECT_EQ(j.getValue(), value);
}

TEST(NXDBDataType, ConstructorWithAValue)
{
    IntColumn i(7);
    EXPECT_FALSE(i.isNull());
    EXPECT_EQ(i.getUpdated(), NXDB_UPDATED);
    EXPECT_EQ(i.getValue(), 7);
    NXDB_string s("abc");
    EXPECT_FALSE(s.isNull());
    EXPECT_EQ(s.getValue(), "abc");
    // A null pointer makes a null column, not a column holding an empty text.
    NXDB_string none(static_cast<const char*>(nullptr));
    EXPECT_TRUE(none.isNull());
}

TEST(NXDBDataType, SetInternalNullClearsTheStatusByteOnlyOnAChange)
{
    NXDB_string s("abc");
    s.setStatusByte(true);
    s.setInternalNull(false); // no change
    EXPECT_TRUE(s.getStatusByte());
    s.setInternalNull(true);
    EXPECT_FALSE(s.getStatusByte());
    EXPECT_EQ(s.getValue(), ""); // becoming null empties the text
    // The column is already null here, so the status byte set now must survive the repeated call.
    s.setStatusByte(true);
    s.setInternalNull(true); // again: nothing changes
    EXPECT_TRUE(s.getStatusByte());

    IntColumn i(3);
    i.setInternalNull(true);
    EXPECT_EQ(i.getValue(), 3); // other types keep their value
}

TEST(NXDBDataType, TextImages)
{
    struct Case {
        const NXDBDataTypeBase* object;
        const char* image;
    };
    IntColumn i(-42);
    Int64Column x;
    // This is 2^53 + 1, which a double cannot hold, so an image made by way of floating point
    // would show a different last digit.
    long long big = 9007199254740993LL;
    x.setData(reinterpret_cast<const char*>(&big), 0, 8, false);
    FloatColumn f;
    float half = 0.5f;
    // This column and the 64-bit one keep their null flag after the raw store, yet their images
    // show the stored values: the image does not depend on the flag.
    f.setData(reinterpret_cast<const char*>(&half), 0, 4, false);
    NXDB_string s("text");
    NXDB_datetime t;
    NXTIMESTAMP_STRUCT ts;
    // The minute is not assigned, so the 00 in the expected image relies on the struct starting
    // out zeroed.
    ts.year = 2023;
    ts.month = 12;
    ts.day = 31;
    ts.hour = 1;
    ts.second = 9;
    ts.fraction = 500000000;
    t.setData(reinterpret_cast<const char*>(&ts), 0, sizeof ts, false);
    Case cases[] = {
        {&i, "-42"}, {&x, "9007199254740993"}, {&f, "0.500000"}, {&s, "text"}, {&t, "2023-12-31 01:00:09.500000000"}};
    for (const auto& c : cases) {
        // The image is built here and only read by getStr, so this call has to come first.
        c.object->setString();
        EXPECT_EQ(c.object->getStr(), c.image);
    }
    EXPECT_STREQ(IntColumn::getFormatString(), "%d");
}

// The column type takes the address of this pointer as a template argument, so it needs static
// storage and cannot be a local variable. The format pads to 120 characters, 21 more than the
// image keeps.
const char* const kWideFormat = "%0120d";

TEST(NXDBDataType, ImageIsCutTo99Characters)
{
    NXDBPrimitiveType<int, &kWideFormat, 1> wide(5);
    wide.setString();
    EXPECT_EQ(wide.getStr().size(), 99u);
}

TEST(NXDBDataType, TextSetDataReplacesFromTheOffset)
{
    NXDB_string s("hello world");
    EXPECT_EQ(s.setData("there", 6, 5, false), 1);
    EXPECT_EQ(s.getValue(), "hello there");
    // Offset 50 lies beyond the 11 characters of the text, so the store is refused instead of
    // padding the gap.
    EXPECT_EQ(s.setData("x", 50, 1, false), 0);
}

TEST(NXDBDataType, TimestampTextRoundTrip)
{
    struct Case {
        const char* text;
        bool ok;
        const char* image;
    } cases[] = {
        {"2024-02-29 23:59:58", true, "2024-02-29 23:59:58"},
        {"2024-02-29T23:59:58.25", true, "2024-02-29 23:59:58.250000000"},
        {"1999-01-02", true, "1999-01-02 00:00:00"},
        {"1999-13-02", false, nullptr},
        {"1999-01-02 24:00:00", false, nullptr},
        {"garbage", false, nullptr},
        {"2024-02-29 23:59:58.", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        NXTIMESTAMP_STRUCT ts;
        EXPECT_EQ(nxdbParseTimestamp(c.text, ts), c.ok);
        // Refused texts have no image, and comparing a string with their null pointer would be
        // undefined.
        if (c.ok) {
            EXPECT_EQ(nxdbFormatTimestamp(ts), c.image);
        }
    }
    // 86400 seconds are exactly one day, and the result is midnight UTC, with no local offset
    // applied.
    EXPECT_EQ(nxdbFormatTimestamp(nxdbTimestampFromEpoch(86400)), "1970-01-02 00:00:00");
}

TEST(NXDBDataType, DbDatetimeClearsToEmpty)
{
    DB_DATETIME dt;
    EXPECT_TRUE(dt.isEmpty());
    dt.year = 2020;
    dt.dbText[0] = 'x';
    dt.clear();
    EXPECT_TRUE(dt.isEmpty());
    EXPECT_EQ(dt.dbText[0], 0);
    // Timestamps are handed to setData as raw bytes with this size as the length, so a change of
    // layout affects those stores too.
    EXPECT_EQ(sizeof(NXTIMESTAMP_STRUCT), 16u);
}

} // namespace
