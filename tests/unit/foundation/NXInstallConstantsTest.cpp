/*
 * Checks the functions that turn version numbers into product names, and the bounded formatter.
 * The name tests run through tables that also hold numbers next to the known ones, which must give
 * the "unknown version" text rather than a neighbour's name. The formatter test reuses one small
 * buffer filled with 'X', so that bytes left alone can be told from bytes written.
 */
#include "foundation/NXInstallConstants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct VersionCase {
    unsigned long type;
    const char* name;
};

TEST(NXInstallConstants, ExchangeVersionNames)
{
    const VersionCase cases[] = {
        {6, "Exchange 55"},
        {8, "Exchange 2000"},
        {10, "Exchange 2003"},
        {12, "Exchange 2007"},
        {14, "Exchange 2010"},
        {15, "Exchange 2013"},
        {16, "Exchange 2016"},
        {19, "Exchange 2019"},
        {0, "Exchange unknown version"},
        {7, "Exchange unknown version"},
        {9, "Exchange unknown version"},
        {11, "Exchange unknown version"},
        {13, "Exchange unknown version"},
        {17, "Exchange unknown version"},
        {18, "Exchange unknown version"},
        {20, "Exchange unknown version"},
    };
    for (const VersionCase& c : cases)
        EXPECT_STREQ(GetExchangeVersionStr(c.type), c.name) << c.type;
}

TEST(NXInstallConstants, SharePointVersionNames)
{
    const VersionCase cases[] = {
        {21, "SharePoint 2007"},
        {22, "SharePoint 2010"},
        {23, "SharePoint 2013"},
        {20, "SharePoint unknown version"},
        {24, "SharePoint unknown version"},
        {0, "SharePoint unknown version"},
    };
    for (const VersionCase& c : cases)
        EXPECT_STREQ(GetSharePointVersionStr(c.type), c.name) << c.type;
}

TEST(NXInstallConstants, ETSnprintfReturnsFullLength)
{
    char buffer[8];
    std::memset(buffer, 'X', sizeof buffer);
    // The full text "abcdef-12" has 9 characters, and that is the result although only "abc" and
    // the terminator fit into 4 bytes. Index 4 is the first byte past the limit.
    EXPECT_EQ(ET_snprintf(buffer, 4, "%s-%d", "abcdef", 12), 9);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'X');

    EXPECT_EQ(ET_snprintf(buffer, sizeof buffer, "%d", 42), 2);
    EXPECT_STREQ(buffer, "42");

    // Sizes 0 and below write nothing.
    std::memset(buffer, 'X', sizeof buffer);
    // The full length is still returned.
    EXPECT_EQ(ET_snprintf(buffer, 0, "%s", "abc"), 3);
    EXPECT_EQ(ET_snprintf(buffer, -1, "%s", "abc"), 3);
    EXPECT_EQ(buffer[0], 'X');
}

} // namespace
