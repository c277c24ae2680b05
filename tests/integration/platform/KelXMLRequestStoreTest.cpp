// Saved requests of remote peers: the bound on the requests that peers no
// login or push-install job identifies may have stored per address.
#include "platform/imdb/NxKelXMLRequest.h"

#include <string>

#include "tests/support/NXDBTestSupport.h"

namespace {

class KelXMLRequestStoreTest : public NXDBTest {
protected:
    int save(const std::string& address, bool identified, unsigned most)
    {
        int id = 0;
        std::string token;
        const int rc = NxKelXMLRequest(nullptr).SaveRemoteRequestInDB(address, identified, most, "<x/>", id, &token);
        return rc == 0 ? id : -rc;
    }
};

TEST_F(KelXMLRequestStoreTest, AnAddressKeepsAtMostItsBoundOfUnidentifiedRequests)
{
    constexpr unsigned kMost = 3;
    for (unsigned i = 0; i < kMost; ++i)
        EXPECT_GT(save("192.0.2.7", false, kMost), 0) << "request " << i + 1 << " of " << kMost;
    // The next one is one too many; nothing of it is stored.
    EXPECT_EQ(save("192.0.2.7", false, kMost), -100);
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest WHERE peerAddress = '192.0.2.7'"), kMost);
    // Other addresses and identified peers are not held by that bound.
    EXPECT_GT(save("192.0.2.8", false, kMost), 0);
    EXPECT_GT(save("192.0.2.7", true, kMost), 0);
    // A removed request makes room again.
    exec("DELETE FROM KelXMLRequest WHERE id = (SELECT min(id) FROM KelXMLRequest WHERE peerAddress = '192.0.2.7')");
    EXPECT_GT(save("192.0.2.7", false, kMost), 0);
    EXPECT_EQ(save("192.0.2.7", false, kMost), -100);
    // A bound of one admits exactly one.
    EXPECT_GT(save("192.0.2.9", false, 1), 0);
    EXPECT_EQ(save("192.0.2.9", false, 1), -100);
}

} // namespace
