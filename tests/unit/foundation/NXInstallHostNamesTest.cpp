// Host names as the Hubnode compares them: without their trailing dots,
// which of them lead back to the machine that connects to them, and which
// are another host's name in disguise.
#include "foundation/NXInstallHostNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NXInstallHostNamesTest, TrailingDotsAreDropped)
{
    // Each trailing dot goes, not just one: the rows below have one, two and none, and the two
    // dotted forms and the plain one end up equal.
    EXPECT_EQ(UtilHostNameWithoutTrailingDot("srv.example."), "srv.example");
    EXPECT_EQ(UtilHostNameWithoutTrailingDot("srv.example.."), "srv.example");
    EXPECT_EQ(UtilHostNameWithoutTrailingDot("srv.example"), "srv.example");
    // A lone dot is kept, so dropping dots does not turn it into the empty name of the next line.
    EXPECT_EQ(UtilHostNameWithoutTrailingDot("."), ".");
    EXPECT_EQ(UtilHostNameWithoutTrailingDot(""), "");
}

TEST(NXInstallHostNamesTest, NamesThatLeadBackAndNamesInDisguise)
{
    const struct {
        const char* what;
        // Some literals are split before "example" because a hex escape takes in each hex digit
        // after it, and 'e' is one.
        std::string host;
        bool leadsBack;
        // True for characters that stand in for ASCII letters or for the dot. Other scripts,
        // halfwidth katakana and malformed bytes are different names, not disguises.
        bool disguised;
    } cases[] = {
        {"localhost", "localhost", true, false},
        {"localhost with a trailing dot, in capitals", "LOCALHOST.", true, false},
        {"a name under localhost", "www.Localhost", true, false},
        {"a name that only ends like it", "notlocalhost", false, false},
        {"127.0.0.1", "127.0.0.1", true, false},
        {"127.0.0.1 in the short form", "127.1", true, false},
        {"127.0.0.1 as one number", "2130706433", true, false},
        {"127.0.0.1 in hexadecimal", "0x7f.0.0.1", true, false},
        {"another loopback address", "127.0.0.5", false, false},
        {"0.0.0.0", "0.0.0.0", true, false},
        {"an address of another host", "192.0.2.7", false, false},
        {"::1", "::1", true, false},
        {"::1 in full", "0:0:0:0:0:0:0:1", true, false},
        {"::1 in brackets with a zone", "[::1%lo]", true, false},
        {"::", "::", true, false},
        {"127.0.0.1 mapped", "::ffff:127.0.0.1", true, false},
        {"another host mapped", "::ffff:192.0.2.7", false, false},
        {"another IPv6 host", "2001:db8::1", false, false},
        {"a plain name", "srv01.example", false, false},
        {"fullwidth letters",
         "\xef\xbd\x96\xef\xbd\x89\xef\xbd\x83\xef\xbd\x94\xef\xbd\x89\xef\xbd\x8d"
         ".example",
         false, true},
        {"a fullwidth full stop",
         "srv\xef\xbc\x8e"
         "example",
         false, true},
        {"an ideographic full stop",
         "srv\xe3\x80\x82"
         "example",
         false, true},
        {"a halfwidth ideographic full stop",
         "srv\xef\xbd\xa1"
         "example",
         false, true},
        {"letters of other scripts", "z\xc3\xbcrich-\xe6\x9d\xb1\xe4\xba\xac", false, false},
        {"halfwidth katakana", "\xef\xbd\xb6srv", false, false},
        {"not UTF-8", "srv\xff", false, false},
    };
    // Both functions see every row, so a name that leads back is also shown not to count as a
    // disguise.
    for (const auto& c : cases) {
        EXPECT_EQ(UtilIsLoopbackHostName(c.host), c.leadsBack) << c.what;
        EXPECT_EQ(UtilHostNameInDisguise(c.host), c.disguised) << c.what;
    }
}

} // namespace
