// What the console sees of a cluster-group pass: the summary text built from
// the entries done and failed, the console events per entry of the response,
// and the generic console response, with the shipped message catalogue and
// the real events table.
#include <memory>
#include <string>
#include <vector>

#include "cluster/NXClusterGroupReport.h"
#include "include/NXInstallManagerApi.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "support/NXLifecycleTestSupport.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;

// An entry of group `group` on node `node` (host "<node>.host"); an error
// block when `code` or `text` is given, level `level` when above 0.
ClientsComposition entry(const std::string& group, const std::string& node, long long code = 0,
                         const std::string& text = "", int level = 0)
{
    ClientsComposition e;
    e.setXmlWriteFlag(true);
    // The client info is requested for every entry, even one with neither group nor node, so the
    // tests for missing names still pass a block whose inner parts are absent.
    auto* info = e.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    // An empty group leaves the client entity out altogether rather than storing an empty name;
    // the skipping and first-named-group cases depend on this.
    if (!group.empty())
        info->getObjectAccessor(App::ClientInfo::client, true)
            ->getObjectAccessor(App::Client::clientEntity, true)
            ->setstring(ClientEntity::clientName, group);
    if (!node.empty()) {
        // Both names go on the same appended record because the consumers differ: the summary text
        // and the generic response show the client name, while the console events show the host
        // name.
        CNMessageBase& n = info->getlistobject(App::ClientInfo::physicalClients, true)->append();
        n.setstring(ClientEntity::clientName, node);
        n.setstring(ClientEntity::hostName, node + ".host");
    }
    // Any one of the three values is enough to create the block, so entry("grp", "n2", -1) carries
    // an error with a code but neither text nor level.
    if (code != 0 || !text.empty() || level > 0) {
        auto* error = e.getObjectAccessor<KELError>(ClientsComposition::error, true);
        error->setint64(KELError::errorCode, code);
        if (!text.empty())
            error->setstring(KELError::errorString, text);
        // The level stays unset unless given, which matters to the summary: n4 with code 9 and no
        // level gets no failure line, while n3 with level 1 does.
        if (level > 0)
            error->setint64(KELError::errorLevel, level);
    }
    return e;
}

class ClusterGroupReportTest : public NXLifecycleTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first so that the log expectation set below is the one in force
        // when the test body starts.
        NXLifecycleTest::SetUp();
        // These tests need not write a log file.
        m_expectLogs = false;
    }
};

TEST_F(ClusterGroupReportTest, SummaryText)
{
    using V = std::vector<ClientsComposition>;
    // The three lists are passed to the converter in this order. Operation 0 gives the
    // configuration texts, 1 the de-configuration texts and 2 the headline alone, whatever the
    // node lists hold. The text is compared whole, so trailing blanks and newlines count. In the
    // refused case the Hubnode entries have the texts "", "not allowed" and "later", and only the
    // first non-empty one is shown. In the warned case n3 at level 1 is listed without its text
    // "slow", while n2 at level 2 shows "disk full".
    struct Case {
        const char* what;
        V done, hubnode, nodes;
        int operation;
        std::string text;
    } cases[] = {
        {"configure, both nodes done",
         {entry("grp", "n1"), entry("grp", "n2")},
         {},
         {},
         0,
         "Configuration of cluster group grp:\nNodes done: [n1] [n2] \n"},
        {"configure, one done, one failed on its node, one warned",
         {entry("grp", "n1")},
         {},
         {entry("grp", "n2", 5, "disk full", 2), entry("grp", "n3", 7, "slow", 1), entry("grp", "n4", 9)},
         0,
         "Configuration of cluster group grp:\nNodes done: [n1] \nNodes that failed:\n[n2]. Error <disk full>\n"
         "[n3].\n"},
        {"de-configure refused by the Hubnode",
         {},
         {entry("grp", "n1", 3, "", 2), entry("grp", "n1", 4, "not allowed", 2), entry("grp", "n2", 5, "later", 2)},
         {},
         1,
         "Cluster group grp could not be de-configured on the Hubnode.\nError <not allowed>\n"},
        {"a Hubnode warning alone says nothing", {}, {entry("grp", "n1", 4, "careful", 1)}, {}, 1, ""},
        {"pre-configure shows only its headline",
         {entry("grp", "n1")},
         {},
         {entry("grp", "n2", 5, "x", 2)},
         2,
         "Configuration of cluster group grp:\n"},
        {"every node failed: the Hubnode's records changed alone",
         {},
         {},
         {entry("grp", "n1", 5, "unreachable", 2), entry("grp", "n2", -1)},
         0,
         "Configuration of cluster group grp:\nNodes that failed:\n[n1]. Error <unreachable>\n"
         "The Hubnode's records of cluster group grp were changed, but none of its nodes was.\n"},
        {"the group name comes from the first entry that has one",
         {entry("", "n0"), entry("grp2", "n1")},
         {},
         {},
         1,
         "De-configuration of cluster group grp2:\nNodes done: [n0] [n1] \n"},
        {"nothing at all", {}, {}, {}, 0, ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from a non-empty string makes the cases that expect "" prove that the converter
        // replaces old content instead of appending to it or leaving it.
        std::string text = "left over";
        EXPECT_EQ(ConvertClientSetupResponseToString(c.done, c.hubnode, c.nodes, text, 0, c.operation), 0);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(ClusterGroupReportTest, LongNodeNamesAreCutToTheirLine)
{
    std::vector<ClientsComposition> done{entry("grp", std::string(3000, 'n'))}, none,
        failed{entry("grp", std::string(3000, 'f'), 5, "e", 2)};
    std::string text;
    // For the done node, the opening bracket and 1022 letters fill the 1023 bytes, so the closing
    // bracket and blank are lost and the newline of the list follows directly.
    ConvertClientSetupResponseToString(done, none, failed, text, 0, 0);
    // A node item keeps 1023 bytes, a failure line 2047 (its end is cut).
    EXPECT_NE(text.find("[" + std::string(1022, 'n') + "\n"), std::string::npos);
    // The last 2048 bytes are the newline ending the failure heading plus one full line of 2047: a
    // bracket and 2046 letters. The error text and the line's own newline fall off the end.
    EXPECT_EQ(text.substr(text.size() - 2048), "\n[" + std::string(2046, 'f'));
}

// One event per entry with a group and a node, by operation and outcome; the
// arguments are the group and the node's host name.
TEST_F(ClusterGroupReportTest, EventsPerEntry)
{
    ClientSetup response;
    response.setXmlWriteFlag(true);
    response.setint64(ClientSetup::localeId, 0);
    CNMessageList* entries = response.getlistobject(ClientSetup::clients, true);
    entries->push_back(entry("grp", "n1"));
    entries->push_back(entry("grp", "n2", 5, "broken", 2));
    // An error without text gets a different message id from one with text: 0x4000309 here against
    // 0x400030a for n2 in the first call.
    entries->push_back(entry("grp", "n3", 6, "", 2));
    entries->push_back(entry("grp", ""));
    entries->push_back(entry("", "n5"));
    // Both calls write to the same table, and the last two entries yield nothing, so three events
    // per call give six rows, the first three from this call.
    EXPECT_EQ(ReportEventsToGUI(&response, true), 0);
    EXPECT_EQ(ReportEventsToGUI(&response, false), 0);
    // The inner query sorts by row id so that the ids are joined in the order the events were
    // written.
    EXPECT_EQ(text("SELECT group_concat(printf('0x%x', messageId), ',') FROM (SELECT messageId FROM EV_ConsoleEvent "
                   "ORDER BY id)"),
              "0x4000308,0x400030a,0x4000309,0x400030b,0x400030d,0x400030c");
    // The limit keeps to the events of the first call; only the first two arguments are compared.
    EXPECT_EQ(text("SELECT group_concat(json_extract(arguments, '$[0]') || '/' || json_extract(arguments, '$[1]'), "
                   "',') FROM (SELECT arguments FROM EV_ConsoleEvent ORDER BY id LIMIT 3)"),
              "grp/n1.host,grp/n2.host,grp/n3.host");
    // A null response is accepted and also returns 0. The table is not read again afterwards, so
    // only the return value is checked.
    EXPECT_EQ(ReportEventsToGUI(nullptr, true), 0);
}

TEST_F(ClusterGroupReportTest, GenericResponse)
{
    ClientSetup response;
    response.setXmlWriteFlag(true);
    CNMessageList* entries = response.getlistobject(ClientSetup::clients, true);
    entries->push_back(entry("grp", "n1"));
    entries->push_back(entry("grp", "n2", 5, "broken", 2));
    entries->push_back(entry("", "n3"));
    entries->push_back(entry("grp", ""));
    std::string group = "grp";
    // The object must come from new, since the converter deletes it and puts its own result in the
    // pointer.
    App::GenericResponse* generic = new App::GenericResponse();
    // Each call frees the generic response it is given.
    ASSERT_EQ(ConvertClientSetupToGenericResponse(group, &response, generic), 0);
    struct Free {
        // Holding a reference to the pointer, not a copy, makes the destructor delete whichever
        // response the last conversion left there; a copy would name an object already freed.
        App::GenericResponse*& p;
        ~Free() { delete p; }
    } free{generic};
    std::string xml;
    generic->serialize(xml);
    const CNMessageList* results = generic->getlistobject(App::GenericResponse::responses);
    // Of four entries two are left, because the one without a group and the one without a node are
    // skipped. The serialized response is only shown if this fails.
    ASSERT_EQ(results->size(), 2U) << xml;
    auto node = [&](std::size_t i) {
        return (*results)[i]
            .getObjectAccessor(App::GenericEntityResponse::entity)
            ->getObjectAccessor(NxEntities::GenericEntity::client)
            ->getstring(ClientEntity::clientName);
    };
    EXPECT_EQ(node(0), "n1");
    EXPECT_EQ((*results)[0].getint64(App::GenericEntityResponse::errorCode), 0);
    // For a node that succeeded the message is left unset, not set to an empty string.
    EXPECT_FALSE((*results)[0].isSet(App::GenericEntityResponse::errorMessage));
    EXPECT_EQ(node(1), "n2");
    EXPECT_EQ((*results)[1].getint64(App::GenericEntityResponse::errorCode), 5);
    EXPECT_EQ((*results)[1].getstring(App::GenericEntityResponse::errorMessage), "broken");

    // Without entries: one result for the group with the request-level
    // error, or -1 without one.
    ClientSetup refused;
    refused.getObjectAccessor<KELError>(ClientSetup::error, true)->setint64(KELError::errorCode, 12);
    // This call frees the response that the results pointer and the node lambda refer to, so
    // neither may be used from here on; the checks below fetch the list afresh.
    ASSERT_EQ(ConvertClientSetupToGenericResponse(group, &refused, generic), 0);
    ASSERT_EQ(generic->getlistobject(App::GenericResponse::responses)->size(), 1U);
    EXPECT_EQ(
        (*generic->getlistobject(App::GenericResponse::responses))[0].getint64(App::GenericEntityResponse::errorCode),
        12);
    ClientSetup empty;
    ASSERT_EQ(ConvertClientSetupToGenericResponse(group, &empty, generic), 0);
    const CNMessageBase& only = (*generic->getlistobject(App::GenericResponse::responses))[0];
    EXPECT_EQ(only.getint64(App::GenericEntityResponse::errorCode), -1);
    // With no node to name, the result carries the group name passed by the caller in the field
    // that otherwise holds the node name.
    EXPECT_EQ(only.getObjectAccessor(App::GenericEntityResponse::entity)
                  ->getObjectAccessor(NxEntities::GenericEntity::client)
                  ->getstring(ClientEntity::clientName),
              "grp");
}

} // namespace
