/*
 * Checks the package-id predicates, the list builders and the database package table against
 * literal ids. The predicate and list tests walk tables that pair a function pointer with its
 * expected result, and print the function name on a mismatch so the row can be found. The tests
 * use no fixture and hand nothing to one another, so their order is free.
 */
#include "foundation/NXPackageIds.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct PredicateCase {
    const char* name;
    bool (*predicate)(const unsigned long&);
    std::vector<unsigned long> members;
    // Includes direct neighbours of members, such as 817 beside 816, so a range widened by one is
    // caught.
    std::vector<unsigned long> others;
};

TEST(PackageIds, Predicates)
{
    const PredicateCase cases[] = {
        {"IsBasePackage", IsBasePackage, {1, 2, 1002, 1003}, {0, 3, 1001, 1004, 20}},
        {"IsMediaAgentPackage", IsMediaAgentPackage, {51, 1301, 2003}, {0, 50, 52, 1300, 2002}},
        {"IsFSPackage", IsFSPackage, {1, 702, 1002, 1101, 2001}, {0, 2, 1003, 2000}},
        {"IsSRMAgentPackage", IsSRMAgentPackage, {402, 405, 408, 1123}, {401, 409, 1122, 1124}},
        {"IsDBPackage", IsDBPackage, {801, 803, 816, 851, 862}, {0, 20, 800, 817, 850, 863}},
        {"IsNonHN_DBPackage", IsNonHN_DBPackage, {803, 805, 816, 852, 862}, {801, 802, 804, 851, 20, 817}},
    };
    for (const PredicateCase& c : cases) {
        for (unsigned long id : c.members)
            EXPECT_TRUE(c.predicate(id)) << c.name << "(" << id << ")";
        for (unsigned long id : c.others)
            EXPECT_FALSE(c.predicate(id)) << c.name << "(" << id << ")";
    }
    // Ids beyond 32 bits never match a table row by truncation.
    EXPECT_FALSE(IsDBPackage(0x100000000UL + 801));
    // Cut to 32 bits this id would be 1, which is a base package.
    EXPECT_FALSE(IsBasePackage(0x100000000UL + 1));
}

TEST(PackageIds, ThirdParty)
{
    for (int id : {6000, 6500, 7000})
        EXPECT_TRUE(isThirdPartyPackage(id)) << id;
    for (int id : {5999, 7001, -6000})
        EXPECT_FALSE(isThirdPartyPackage(id)) << id;
}

TEST(PackageIds, ListsReplaceEarlierContent)
{
    struct ListCase {
        const char* name;
        void (*build)(std::vector<int>&);
        std::vector<int> expected;
    };
    const ListCase cases[] = {
        {"GetAllBasePackages", GetAllBasePackages, {1, 1002, 1003, 2}},
        {"GetAllMediaAgentPackages", GetAllMediaAgentPackages, {51, 1301, 2003}},
        {"GetAllHNPackages", GetAllHNPackages, {20, 21, 801, 851}},
        {"GetAllDBPackages", GetAllDBPackages, {801, 802, 804, 803, 805, 806, 807, 808, 809, 810, 811, 812, 813, 814,
                                                815, 816, 851, 852, 853, 854, 855, 856, 857, 858, 859, 860, 861, 862}},
    };
    for (const ListCase& c : cases) {
        std::vector<int> packages{-1, -2, -3};
        c.build(packages);
        // Vector equality compares order too, so 804 has to come before 803, and the three
        // negative ids must be gone.
        EXPECT_EQ(packages, c.expected) << c.name;
    }
}

TEST(PackageIds, DBPackagesTable)
{
    ASSERT_EQ(DBPackages.size(), 28u);
    int hubnodeDatabases = 0;
    for (const DbPackageInfo& row : DBPackages) {
        EXPECT_TRUE(row.isDBPackage) << row.packageId;
        // Rows without the flag are counted; four matches the database ids 801, 802, 804 and 851
        // rejected by IsNonHN_DBPackage above.
        if (!row.isNonHNDBPackage)
            ++hubnodeDatabases;
    }
    EXPECT_EQ(hubnodeDatabases, 4);
}

} // namespace
