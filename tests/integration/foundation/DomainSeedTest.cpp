// A new domain database: the seed rows are there, and the Hubnode's own
// client and domain are readable through the records.
#include <cctype>

#include "foundation/NXPackageIds.h"
#include "include/Db/Tbl/APP_Client.h"
#include "include/Db/Tbl/APP_Orbis.h"
#include "include/Db/Tbl/APP_OrbisInfo.h"
#include "tests/support/NXDBTestSupport.h"

namespace {

// Checks what a freshly created domain database holds. The Hubnode's client and domain rows are
// read through the library's record classes inside one transaction, while the catalogue tables are
// queried with plain SQL. A further test opens a second database next to the fixture's own and
// compares the GUIDs of the two. The tests add no rows themselves, so a change to the seed data
// shows up here first.
class DomainSeedTest : public NXDBTest {};

// A random GUID as text, as every stored GUID is written: 8-4-4-4-12
// upper-case hex digits, version 4, the variant of RFC 4122 (v: 8, 9, A, B).
bool isRandomGuid(const std::string& text)
{
    // The pattern steers the check position by position: h asks for a hex digit, v for one of 8,
    // 9, A or B, and the hyphens and the 4 must match literally. Lower-case a to f is refused.
    const std::string shape = "hhhhhhhh-hhhh-4hhh-vhhh-hhhhhhhhhhhh";
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[i];
        const bool hex = std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
        const bool ok = shape[i] == 'h'   ? hex
                        : shape[i] == 'v' ? std::string("89AB").find(c) != std::string::npos
                                          : c == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

TEST_F(DomainSeedTest, HubnodeClientAndDomainAreReadableThroughTheRecords)
{
    DBtran tran(false);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    APP_Client client(&tran);
    ASSERT_EQ(client.setWhere("id = %d", 2), NXDB_OK);
    ASSERT_EQ(getOneRow(&client, false, -1, 0), NXDB_OK) << client.getErrorStr(client.getLastError());
    const APP_Client_t* c = client.getDataPtr();
    EXPECT_EQ(c->id, 2);
    EXPECT_STREQ(c->name, "hubnode");
    EXPECT_STREQ(c->net_hostname, "localhost");
    EXPECT_STREQ(c->client_password, "");
    EXPECT_STREQ(c->clientDescription, "Hubnode");
    EXPECT_EQ(c->kelOperatingSystemId, 2);
    EXPECT_EQ(c->releaseId, 16);
    EXPECT_EQ(c->origOBId, 2);
    EXPECT_GT(c->refTime, 1700000000LL);
    EXPECT_TRUE(isRandomGuid(c->GUID)) << c->GUID;

    // The domain row of this Hubnode, found by its client as the library looks it up.
    APP_Orbis orbis(&tran);
    ASSERT_EQ(orbis.setWhere("clientId = %d", 2), NXDB_OK);
    ASSERT_EQ(getOneRow(&orbis, false, -1, 0), NXDB_OK) << orbis.getErrorStr(orbis.getLastError());
    const APP_Orbis_t* o = orbis.getDataPtr();
    EXPECT_EQ(o->id, 2);
    EXPECT_EQ(o->parentId, 0);
    EXPECT_STREQ(o->aliasName, c->name);
    EXPECT_STREQ(o->hnGUID, c->GUID);
    // Reading on with the same condition gives one more successful fetch and then the end of the
    // rows. A further seed row with clientId 2 would make the second fetch succeed and fail the
    // test.
    int unused = 0;
    EXPECT_EQ(getNextRow(&orbis, &unused, -1, 0), NXDB_OK);
    EXPECT_EQ(getNextRow(&orbis, &unused, -1, 0), NXDB_NO_ROW);
    ASSERT_EQ(orbis.setWhere("id = %d", 0), NXDB_OK);
    EXPECT_EQ(getOneRow(&orbis), NXDB_OK);

    // Its connection row is written by the host from its configuration.
    APP_OrbisInfo info(&tran);
    ASSERT_EQ(info.setWhere("orbisid = %d", 2), NXDB_OK);
    EXPECT_EQ(getOneRow(&info), NXDB_NO_ROW);
    EXPECT_EQ(tran.commitTran(false), NXDB_OK);
}

TEST_F(DomainSeedTest, CatalogueHoldsThePackagesTheLibraryNamesTheReleasesAndOperatingSystems)
{
    std::vector<int> ids = {1, 1002, 20, 1020, 51, 1301, 2003, 3000};
    for (void (*family)(std::vector<int>&) :
         {&GetAllBasePackages, &GetAllMediaAgentPackages, &GetAllHNPackages, &GetAllDBPackages}) {
        // A fresh vector for each family keeps the ids gathered so far out of the function's
        // reach, so the result is the same whether it appends to its argument or replaces it.
        std::vector<int> more;
        family(more);
        ids.insert(ids.end(), more.begin(), more.end());
    }
    for (int id : ids)
        EXPECT_EQ(scalar("SELECT count(*) FROM kelPackage WHERE id = " + std::to_string(id)), 1) << id;

    // The inner SELECT fixes the order before the rows are joined. Release 0 has an empty name,
    // not a null one: it shows as "0:", whereas a null would drop the row from the list.
    EXPECT_EQ(text("SELECT group_concat(id || ':' || name, ',') FROM (SELECT * FROM kelAllPelorusRel ORDER BY id)"),
              "0:,14:9,15:10,16:11");
    EXPECT_EQ(text("SELECT osType || '/' || osSubType FROM kelOperatingSystem WHERE id = 2"), "Unix/Linux");
    EXPECT_EQ(scalar("SELECT count(*) FROM kelOperatingSystem WHERE id IN (0, 1, 2, 3)"), 4);
}

TEST_F(DomainSeedTest, EveryNewDomainGetsAGuidOfItsOwn)
{
    const std::string first = text("SELECT GUID FROM APP_Client WHERE id = 2");
    NXDBOpenOptions other = m_options;
    other.path = m_dir + "/other.db";
    std::string error;
    ASSERT_EQ(NXDBOpenDomainDatabase(other, &error), NXDB_OK) << error;
    // The queries below must read the second database, so the options are pointed at it. The first
    // GUID was fetched beforehand for that reason.
    m_options.path = other.path;
    EXPECT_EQ(text("SELECT count(*) FROM APP_Client"), "1");
    EXPECT_NE(text("SELECT GUID FROM APP_Client WHERE id = 2"), first);
    EXPECT_EQ(text("SELECT hnGUID FROM APP_Orbis WHERE id = 2"), text("SELECT GUID FROM APP_Client WHERE id = 2"));
}

} // namespace
