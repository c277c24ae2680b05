#pragma once
// The package handler classes that are built, by class name: the one list
// of packages/ that the package factory reaches (through
// NXPackageHandlerCreator, declared in application/NXPackageFactory.h).
#include <string_view>
#include <vector>

// The class names of every registered handler, in the order of the list.
const std::vector<std::string_view>& NXPackageHandlerNames();
