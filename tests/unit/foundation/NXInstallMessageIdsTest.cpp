// The shared message ids: each one the library records has a text in the
// shipped catalogue. The ids are read from the header itself, so an id added
// there is checked without touching this test.
#include "foundation/NXInstallMessageIds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

TEST(NXInstallMessageIds, EveryIdHasACatalogueText)
{
    std::set<unsigned long> catalogued;
    std::ifstream catalogue(NX_SOURCE_DIR "/data/messages.tsv");
    for (std::string line; std::getline(catalogue, line);)
        if (line.rfind("0x", 0) == 0)
            catalogued.insert(std::stoul(line.substr(0, line.find('\t')), nullptr, 16));
    ASSERT_FALSE(catalogued.empty());

    std::ifstream header(NX_SOURCE_DIR "/foundation/NXInstallMessageIds.h");
    std::stringstream text;
    text << header.rdbuf();
    const std::string source = text.str();
    int ids = 0;
    // Each constant is written "NX_MSG_<name> = 0x<id>;".
    for (std::size_t at = source.find("NX_MSG_"); at != std::string::npos; at = source.find("NX_MSG_", at + 1)) {
        const std::size_t end = source.find(';', at);
        const std::string line = source.substr(at, end - at);
        const std::size_t value = line.find(" = 0x");
        if (value == std::string::npos)
            continue;
        ++ids;
        EXPECT_TRUE(catalogued.count(std::stoul(line.substr(value + 3), nullptr, 16))) << line;
    }
    EXPECT_GE(ids, 6);
    // Spot checks that the header was read as the code sees it.
    EXPECT_EQ(NX_MSG_NO_USER, 0x4000288u);
    EXPECT_EQ(NX_MSG_INVALID_AUTHCODE, 0x4000352u);
}

} // namespace
