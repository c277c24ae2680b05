#pragma once
// The product catalogue of a new domain (data/catalogue/*.sql), for tests
// that run packages on a domain database as the service creates it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

// Runs each .sql file of data/catalogue/ through `exec`, in the order of
// their names, as the service loads them into a new domain.
inline void nxLoadProductCatalogue(const std::function<void(const std::string&)>& exec)
{
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(NX_SOURCE_DIR "/data/catalogue"))
        if (entry.path().extension() == ".sql")
            files.insert(entry.path().string());
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        std::ifstream in(file);
        exec(std::string(std::istreambuf_iterator<char>(in), {}));
    }
}
