// Stored client-setup requests and responses: the bound on the requests
// that peers no login or push-install job identifies may have stored per
// address, and the texts kept encrypted under the domain key and read back
// as they were given.
#include "platform/imdb/NxKelXMLRequest.h"

#include <optional>
#include <string>
#include <vector>

#include "tests/support/NXSecurityTestSupport.h"

namespace {

class KelXMLRequestStoreTest : public NXSecurityTest {
protected:
    // Saves as the take-in does: the address's count read once, and that
    // reading handed to the store; or with the reading `reading` taken
    // earlier.
    int save(const std::string& address, bool identified, unsigned most, std::optional<unsigned> reading = {})
    {
        NxKelXMLRequest store(nullptr);
        unsigned stored = reading.value_or(0);
        if (!reading && !identified) {
            EXPECT_EQ(store.UnidentifiedRequestsStored(address, stored), 0);
        }
        int id = 0;
        std::string token;
        const int rc = store.SaveRemoteRequestInDB(address, identified, most, stored, "<x/>", id, &token);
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
    // A reading taken before another request of the address filled its
    // count (two saved at the same time) does not pass the bound: the
    // insert counts again.
    EXPECT_EQ(save("192.0.2.9", false, 1, 0u), -100);
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest WHERE peerAddress = '192.0.2.9'"), 1);
    unsigned stored = 99;
    EXPECT_EQ(NxKelXMLRequest(nullptr).UnidentifiedRequestsStored("192.0.2.9", stored), 0);
    EXPECT_EQ(stored, 1u);
    EXPECT_EQ(NxKelXMLRequest(nullptr).UnidentifiedRequestsStored("192.0.2.10", stored), 0);
    EXPECT_EQ(stored, 0u);
}

// A save that fails says why: the database's own text of the failure comes
// back with its code, for the line that logs it. The honest twin, a save
// that succeeds, says nothing.
TEST_F(KelXMLRequestStoreTest, AFailedSaveGivesTheDatabasesReason)
{
    NxKelXMLRequest store(nullptr);
    int id = 0;
    std::string why = "left from before";
    ASSERT_EQ(store.SaveRequestInDB(0, "<x/>", id, CNMessageOrigin::Internal, nullptr, &why), 0);
    EXPECT_GT(id, 0);
    EXPECT_EQ(why, "");
    ASSERT_EQ(store.SaveRemoteRequestInDB("192.0.2.7", false, 3, 0, "<x/>", id, nullptr, &why), 0);
    EXPECT_EQ(why, "");

    exec("ALTER TABLE KelXMLRequest RENAME TO KelXMLRequestAway");
    EXPECT_NE(store.SaveRequestInDB(0, "<x/>", id, CNMessageOrigin::Internal, nullptr, &why), 0);
    EXPECT_NE(why.find("no such table"), std::string::npos) << why;
    why.clear();
    unsigned stored = 0;
    EXPECT_NE(store.UnidentifiedRequestsStored("192.0.2.7", stored, &why), 0);
    EXPECT_NE(why.find("no such table"), std::string::npos) << why;
    why.clear();
    EXPECT_NE(store.SaveRemoteRequestInDB("192.0.2.7", false, 3, 0, "<x/>", id, nullptr, &why), 0);
    EXPECT_NE(why.find("no such table"), std::string::npos) << why;
    exec("ALTER TABLE KelXMLRequestAway RENAME TO KelXMLRequest");
}

// A request over its address's count is refused before its text is
// encrypted or any write begins: with the insert armed to fail, and with no
// domain key to encrypt under, it is still refused as one too many, and no
// write came to the pool. Its honest twin, from an address under the count,
// reaches the encryption and the insert.
TEST_F(KelXMLRequestStoreTest, ARequestOverItsCountIsRefusedBeforeItIsEncryptedOrAnyWriteBegins)
{
    constexpr unsigned kMost = 2;
    const std::string full = "192.0.2.7", room = "192.0.2.8";
    for (unsigned i = 0; i < kMost; ++i)
        ASSERT_GT(save(full, false, kMost), 0);
    const auto pool = NXDBDatabase::current();
    constexpr int kInjected = 77;
    {
        NxFaultInjection::ScopedArm insert(NXIM_OP_SAVE_XML_REQUEST, kInjected, 2);
        const std::uint64_t writes = pool->writesBegun();
        EXPECT_EQ(save(full, false, kMost), -100);
        EXPECT_EQ(pool->writesBegun(), writes) << "a write began for a request over its count";
        EXPECT_EQ(save(room, false, kMost), -kInjected);
    }
    {
        const std::uint64_t writes = pool->writesBegun();
        EXPECT_GT(save(room, false, kMost), 0);
        EXPECT_GT(pool->writesBegun(), writes);
    }
    NXPassword::UnloadKey();
    EXPECT_EQ(save(full, false, kMost), -100) << "refused only after an encryption was tried";
    EXPECT_EQ(save(room, false, kMost), -NXDB_E_ERROR);
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest WHERE peerAddress = '" + full + "'"), kMost);
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest WHERE peerAddress = '" + room + "'"), 1);
}

// Every text is kept encrypted, whatever it quotes, and every reader gets it
// back as it was given: a saved request, a kept client entry, a stored
// response, a queued response. The empty text stays empty (the queries of
// queued responses compare it). A text kept before texts were encrypted
// reads as it stands; one that does not decrypt is not handed out.
TEST_F(KelXMLRequestStoreTest, TextsAreKeptEncryptedAndReadBackAsTheyWereGiven)
{
    const std::string storedForm = stored("kept-secret-1");
    const std::string request = "<NXInstallManager_ClientSetup><note>&lt;password&gt;quoted-secret&lt;/password&gt; "
                                "1 &lt; 2</note><clients><clientInfo><client pasword=\"near-miss\" password=\"" +
                                storedForm + "\"/></clientInfo></clients></NXInstallManager_ClientSetup>";
    const std::string response = "<NXInstallManager_ClientSetup xmlRequestId=\"1\"><x pwd=\"near-miss\"/>"
                                 "<srmExchange webServerCredentials=\"clear-credentials\"/>"
                                 "</NXInstallManager_ClientSetup>";
    NxKelXMLRequest store(nullptr);
    int saved = 0, entry = 0, queued = 0, emptyQueued = 0;
    ASSERT_EQ(store.SaveRequestInDB(0, request, saved, CNMessageOrigin::RemotePeer), 0);
    ASSERT_EQ(store.SaveRequestInDB(7, request, entry, CNMessageOrigin::Internal), 0);
    ASSERT_EQ(store.SaveResponseInDB(saved, response), 0);
    ASSERT_EQ(store.WQSaveRequest(7, response, queued), 0);
    ASSERT_EQ(store.WQSaveRequest(8, "", emptyQueued), 0);

    // Nothing of either text lies in the table as written.
    for (const std::string& clear :
         {std::string("quoted-secret"), std::string("near-miss"), std::string("clear-credentials"), storedForm})
        EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest WHERE instr(requestText, '" + clear +
                         "') > 0 OR instr(coalesce(responseText, ''), '" + clear + "') > 0"),
                  0)
            << clear;
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest WHERE requestText LIKE '{NXKEPT}%'"), 2);
    EXPECT_EQ(text("SELECT responseText FROM KelXMLRequest WHERE id = " + std::to_string(emptyQueued)), "");

    std::vector<_KEL_XML_REQUEST> unprocessed;
    ASSERT_EQ(store.GetUnprocessedXMLRequests(entry, unprocessed), 0);
    EXPECT_TRUE(unprocessed.empty()) << "a kept client entry is no saved request";
    exec("UPDATE KelXMLRequest SET processed = 0, responseText = NULL WHERE id = " + std::to_string(saved));
    ASSERT_EQ(store.GetUnprocessedXMLRequests(saved, unprocessed), 0);
    ASSERT_EQ(unprocessed.size(), 1u);
    EXPECT_EQ(unprocessed[0].xml, request);
    ASSERT_EQ(store.SaveResponseInDB(saved, response), 0);
    std::string read;
    ASSERT_EQ(store.GetXMLResponseByID(saved, read), 0);
    EXPECT_EQ(read, response);
    std::vector<_KEL_QUEUED_RESPONSE> responses;
    ASSERT_EQ(store.GetQueuedResponses(responses), 0);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].response, response);
    EXPECT_EQ(responses[1].response, "");
    std::vector<int> ids;
    ASSERT_EQ(store.GetQueuedResponseIDs(8, ids), 0);
    EXPECT_EQ(ids, std::vector<int>{emptyQueued});

    // A text kept before: read as it stands. A kept form whose cipher text
    // was changed: not handed out.
    exec("UPDATE KelXMLRequest SET responseText = '<legacy/>' WHERE id = " + std::to_string(queued));
    ASSERT_EQ(store.GetXMLResponseByID(queued, read), 0);
    EXPECT_EQ(read, "<legacy/>");
    exec("UPDATE KelXMLRequest SET responseText = substr(responseText, 1, length(responseText) - 6) || 'AAAA==' "
         "WHERE id = " +
         std::to_string(saved));
    EXPECT_NE(store.GetXMLResponseByID(saved, read), 0);

    // A text with a NUL in it is refused whole, never kept cut short.
    const std::string withNul = std::string("<a>before") + '\0' + "after</a>";
    int cut = 0;
    EXPECT_EQ(store.SaveRequestInDB(0, withNul, cut, CNMessageOrigin::RemotePeer), NXDB_E_FORMAT);
    EXPECT_EQ(store.SaveResponseInDB(entry, withNul), NXDB_E_FORMAT);
    std::string keptForm;
    EXPECT_EQ(NxKelXMLRequest::KeepText(withNul, keptForm), NXDB_E_FORMAT);
    EXPECT_TRUE(keptForm.empty());

    // Without the domain key nothing is kept.
    NXPassword::UnloadKey();
    int none = 0;
    EXPECT_NE(store.SaveRequestInDB(0, request, none, CNMessageOrigin::Internal), 0);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest"), 4);
}

} // namespace
