#pragma once
#include <array>
#include <vector>

// One row of the database-agent package table.
struct DbPackageInfo {
    constexpr DbPackageInfo(int id, bool dbPackage, bool nonHNDBPackage)
        : packageId(id), isDBPackage(dbPackage), isNonHNDBPackage(nonHNDBPackage)
    {
    }

    int packageId;
    bool isDBPackage;      // set in every row
    bool isNonHNDBPackage; // a database package other than the Hubnode's own database
};

// The database-agent packages, in their fixed order. Built at compile time,
// so it is complete before any code of the library runs and needs no lock.
inline constexpr std::array<DbPackageInfo, 28> DBPackages{{
    {801, true, false}, {802, true, false}, {804, true, false}, {803, true, true}, {805, true, true},
    {806, true, true},  {807, true, true},  {808, true, true},  {809, true, true}, {810, true, true},
    {811, true, true},  {812, true, true},  {813, true, true},  {814, true, true}, {815, true, true},
    {816, true, true},  {851, true, false}, {852, true, true},  {853, true, true}, {854, true, true},
    {855, true, true},  {856, true, true},  {857, true, true},  {858, true, true}, {859, true, true},
    {860, true, true},  {861, true, true},  {862, true, true},
}};

// Package families. The list builders clear the vector, then fill it.
bool IsBasePackage(const unsigned long& packageId);
void GetAllBasePackages(std::vector<int>& packages);
bool IsMediaAgentPackage(const unsigned long& packageId);
void GetAllMediaAgentPackages(std::vector<int>& packages);
bool IsFSPackage(const unsigned long& packageId);
bool IsSRMAgentPackage(const unsigned long& packageId);
bool isThirdPartyPackage(int packageId);           // packages of outside vendors
void GetAllHNPackages(std::vector<int>& packages); // the Hubnode's own packages
bool IsDBPackage(const unsigned long& packageId);
bool IsNonHN_DBPackage(const unsigned long& packageId);
void GetAllDBPackages(std::vector<int>& packages);
