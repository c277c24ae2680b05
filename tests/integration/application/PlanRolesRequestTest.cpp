// Plan association and the roles-manager push through the local request
// handler on a real domain database: what each request writes, the user it
// runs as, and the answers the library reads back.
#include <fstream>

#include "application/NXInstallMgrPlans.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/db/DBResult.h"
#include "platform/message/ApiMessages.h"
#include "platform/message/JobManagerMessages.h"
#include "platform/workflow/XMLHandler.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using nxcachetest::Entry;

// Fixture that starts each test with clients 10 and 11 and plan 4, which makes client 99 and plan
// 5 the unknown ids of the tests below. The two readers flatten a whole table into one string, so
// a single comparison catches an extra row as well as a missing or wrong one.
class PlanRolesRequestTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        exec("INSERT INTO APP_Client (id, name) VALUES (10, 'c10'), (11, 'c11')");
        exec("INSERT INTO APP_Plan (id, name) VALUES (4, 'gold')");
    }

    // planId:clientId:subclientId:userId:jobId of every association, in order.
    std::string associations()
    {
        // group_concat over no rows gives NULL; coalesce turns that into an empty string, so an
        // empty table compares equal to "". A row for plan 4, client 10, subclient 7, user 7 and
        // job 88 reads "4:10:7:7:88".
        return text("SELECT coalesce(group_concat(r, ','), '') FROM (SELECT planId || ':' || clientId || ':' || "
                    "subclientId || ':' || userId || ':' || jobId AS r FROM APP_PlanAssoc "
                    "ORDER BY planId, clientId, subclientId)");
    }

    // clientId:packageId:flag:userId of every package flag, in order.
    std::string packageFlags()
    {
        return text("SELECT coalesce(group_concat(r, ','), '') FROM (SELECT clientId || ':' || packageId || ':' || "
                    "flag || ':' || userId AS r FROM JM_ClientPackageFlag ORDER BY clientId, packageId)");
    }
};

TEST_F(PlanRolesRequestTest, PlanAssociationAsATable)
{
    // A successful case writes one row with subclient 0 for the client itself, then one for each
    // nonzero id. So {0, 7, 9} gives three rows, not four: the 0 in the list adds nothing of its
    // own. The refused cases differ in their result (100, 1 or 2) but all leave the table empty.
    struct Case {
        const char* what;
        std::vector<unsigned long> subclients;
        bool allowEmpty;
        int planId;
        std::int64_t jobId;
        unsigned long userId;
        int result;
        std::string rows;
    } cases[] = {
        {"no subclients, not allowed", {}, false, 4, 0, 7, 100, ""},
        {"only id 0 counts as empty", {0}, false, 4, 0, 7, 100, ""},
        {"empty but allowed: the client alone", {}, true, 4, 0, 7, 0, "4:10:0:7:0"},
        {"ids 0, 7 and 9: two subclients", {0, 7, 9}, false, 4, 88, 7, 0, "4:10:0:7:88,4:10:7:7:88,4:10:9:7:88"},
        {"authcode request: user 0", {3}, false, 4, 0, 0, 0, "4:10:0:0:0,4:10:3:0:0"},
        {"no plan", {3}, false, 0, 0, 7, 1, ""},
        {"unknown plan", {3}, false, 5, 0, 7, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, rows of an earlier successful case would show up in the next comparison.
        exec("DELETE FROM APP_PlanAssoc");
        EXPECT_EQ(
            AssociateClientToCompanyClientGroup(c.userId, 10, c.jobId, c.subclients, c.planId, nullptr, c.allowEmpty),
            c.result);
        EXPECT_EQ(associations(), c.rows);
    }
    // Read once after the loop: the messages looked for come from different cases, so the text has
    // to cover all of them.
    const std::string log = logs();
    EXPECT_NE(log.find("Empty subclient list for client [10]"), std::string::npos);
    EXPECT_NE(log.find("Failed to associate Client [10] for plans with user [7]: Plan [5] does not exist"),
              std::string::npos);
    EXPECT_NE(log.find("Successfully associated Client [10] for plans with user [7]"), std::string::npos);
}

// The tasks of the request handed to the handler, read back from its logged
// text: name=value of each task ("-" for an absent field), its sub-tasks in
// parentheses, tasks separated by ';'.
std::string loggedTasks(const std::string& log)
{
    const std::string marker = "Associate Client To Plan Req [";
    // The log also holds the requests of earlier calls, so the search runs from the end to pick
    // the latest one.
    const std::size_t start = log.rfind(marker);
    if (start == std::string::npos)
        return "no request logged";
    const std::size_t begin = start + marker.size();
    // The request text ends at a bracket directly followed by a line break; a bracket elsewhere in
    // the text does not cut it short.
    const std::size_t end = log.find("]\n", begin);
    Api::AssociateClientToPlanReq request;
    // The missing end is tested first, so the length is never computed from npos. Both failures
    // return a plain phrase, which then appears in the failed comparison.
    if (end == std::string::npos || request.unserialize(log.substr(begin, end - begin)) != 0)
        return "request not readable";
    // Testing isSet first keeps an absent field ("-") apart from one that is set to an empty text.
    auto field = [](const CNMessageBase& task, CNFieldKey key) {
        return task.isSet(key) ? task.getstring(key) : std::string("-");
    };
    std::string text;
    // The list may be absent, hence the null test in the loop condition; the result is then an
    // empty string.
    const CNMessageList* tasks = request.getlistobject(Api::AssociateClientToPlanReq::operations);
    for (std::size_t i = 0; tasks && i < tasks->size(); ++i) {
        const CNMessageBase& task = (*tasks)[i];
        text += field(task, Api::OperationTask::name) + "=" + field(task, Api::OperationTask::value);
        // Parentheses appear only when the task carries a sub-task list, as in
        // "IncludeSubClientIds=1(SubClientId=7,SubClientId=9);".
        if (const CNMessageList* sub = task.getlistobject(Api::OperationTask::subTasks)) {
            text += "(";
            for (std::size_t j = 0; j < sub->size(); ++j)
                text += (j ? "," : "") + field((*sub)[j], Api::OperationTask::name) + "=" +
                        field((*sub)[j], Api::OperationTask::value);
            text += ")";
        }
        text += ";";
    }
    return text;
}

TEST_F(PlanRolesRequestTest, PlanAssociationRequestCarriesItsTasks)
{
    // "-=-;" stands for a single task with neither name nor value set and no sub-task list, which
    // is different from a request with no task at all.
    struct Case {
        const char* what;
        std::vector<unsigned long> subclients;
        bool allowEmpty;
        std::string tasks;
    } cases[] = {
        {"ids 0, 7 and 9: every task valued 1, the last listing the ids",
         {0, 7, 9},
         false,
         "ProcessSubClients=1;UpdateInstallUserProperty=1;IncludeSubClientIds=1(SubClientId=7,SubClientId=9);"},
        {"only id 0 counts as empty: one empty task", {0}, true, "-=-;"},
        {"no ids at all: one empty task", {}, true, "-=-;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The result and the rows are left to the table test above; only the request as logged
        // matters here.
        AssociateClientToCompanyClientGroup(7, 10, 0, c.subclients, 4, nullptr, c.allowEmpty);
        EXPECT_EQ(loggedTasks(logs()), c.tasks);
    }
}

TEST_F(PlanRolesRequestTest, PlanAssociationFailures)
{
    // The handler does not answer: its error is the result, nothing written.
    {
        // The braces limit the armed fault to this one call; the next call has to reach the
        // handler to get its own answer, 3.
        NxFaultInjection::ScopedArm arm(NXWF_OP_HANDLE_XML_REQ, 9);
        EXPECT_EQ(AssociateClientToCompanyClientGroup(7, 10, 0, {3}, 4, nullptr, false), 9);
    }
    // An unknown client is refused in the answer.
    EXPECT_EQ(AssociateClientToCompanyClientGroup(7, 99, 0, {3}, 4, nullptr, false), 3);
    // A write that fails after the client's row leaves nothing behind.
    exec("CREATE TRIGGER refuse666 BEFORE INSERT ON APP_PlanAssoc WHEN NEW.subclientId = 666 "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The trigger refuses only subclient 666, so the rows for subclients 0 and 3 are acceptable by
    // themselves and their absence shows that the write is all or nothing.
    EXPECT_EQ(AssociateClientToCompanyClientGroup(7, 10, 0, {3, 666}, 4, nullptr, false), NXDB_E_CONSTRAINT);
    // Nothing is deleted in this test, so the empty table speaks for all three calls.
    EXPECT_EQ(associations(), "");
}

TEST_F(PlanRolesRequestTest, RolesPushRunsAsTheServiceOnlyForTheAdmittedClientAndItsPackages)
{
    // Declared before the cache, which is given its raw pointer, so the request is destroyed after
    // it.
    auto request = nxcachetest::request("", {Entry{.name = "c10", .packages = {5, 12, 20}}, Entry{.name = "c11"}});
    NXCache cache;
    cache.SetClientSetup(request.get());
    cache.SetClientIndex(0);
    cache.SetClientId(10);

    // Empty and non-numeric pieces are dropped without failing the call. Package 20 is installed
    // by the entry but never asked for, so it gets no row. Success with nothing to write is 0,
    // while a refused client or a missing cache is -1.
    struct Case {
        const char* what;
        unsigned long clientId;
        std::string packages;
        bool withCache;
        int result;
        std::string rows;
    } cases[] = {
        {"pieces 5, empty, abc, 12", 10, "5,,abc,12", true, 0, "10:5:1:1,10:12:1:1"},
        {"a package the entry does not install is skipped", 10, "12,99", true, 0, "10:12:1:1"},
        {"an empty text: an empty package list", 10, "", true, 0, ""},
        {"another client than the entry's", 11, "5", true, -1, ""},
        {"no cache", 10, "5", false, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM JM_ClientPackageFlag");
        // No user id is passed in, so the trailing 1 in "10:5:1:1" is the user the library itself
        // runs the request as.
        EXPECT_EQ(ProcessRolesManagerRequest(c.clientId, c.packages, nullptr, c.withCache ? &cache : nullptr),
                  c.result);
        EXPECT_EQ(packageFlags(), c.rows);
    }
    const std::string log = logs();
    EXPECT_NE(log.find("Successfully pushed roles manager flags for client [10]"), std::string::npos);
    EXPECT_NE(log.find("ClientPackageStatusResponse status: [0]"), std::string::npos);
    EXPECT_NE(log.find("Package [99] is not installed by the request for client [10]"), std::string::npos);

    // An entry that failed admitted nothing.
    cache.SetClientError(0x40002e8, "failed", NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    // The same client and package were accepted in the first case above; only the error recorded
    // on the entry makes the difference.
    EXPECT_EQ(ProcessRolesManagerRequest(10, "5", nullptr, &cache), -1);
    EXPECT_EQ(packageFlags(), "");

    // The next entry's client: its own packages only.
    cache.ClearClientSettings();
    // Index and id are set again after the clear, and they must move together: index 1 is the
    // entry c11, whose client id is 11.
    cache.SetClientIndex(1);
    cache.SetClientId(11);
    exec("DELETE FROM JM_ClientPackageFlag");
    // Packages 5 and 12 belong to the first entry and c11 lists none, so both are skipped. The
    // result is still 0, since the client itself is admitted.
    EXPECT_EQ(ProcessRolesManagerRequest(11, "5,12", nullptr, &cache), 0);
    EXPECT_EQ(packageFlags(), "");
}

TEST_F(PlanRolesRequestTest, RolesPushFailures)
{
    auto request = nxcachetest::request("", {Entry{.name = "c10", .packages = {5}}});
    NXCache cache;
    cache.SetClientSetup(request.get());
    cache.SetClientId(10);
    {
        // The armed code 6 comes back unchanged as the result.
        NxFaultInjection::ScopedArm arm(NXWF_OP_HANDLE_XML_REQ, 6);
        EXPECT_EQ(ProcessRolesManagerRequest(10, "5", nullptr, &cache), 6);
    }
    // A client without a row is refused in the answer's error node.
    exec("DELETE FROM APP_Client WHERE id = 10");
    // The cache still admits client 10, so the request does reach the handler, and the refusal
    // comes from the database lookup: 3, as for the unknown client in the plan association.
    EXPECT_EQ(ProcessRolesManagerRequest(10, "5", nullptr, &cache), 3);
    EXPECT_EQ(packageFlags(), "");
    EXPECT_NE(logs().find("ClientPackageReqList request failed. Response XML ["), std::string::npos);
}

TEST_F(PlanRolesRequestTest, HandlerAnswersThePlanRequestXml)
{
    // The request as another caller would write it: the handler reads the
    // operations as they are nested, and a request without operations
    // associates the client alone.
    Api::AssociateClientToPlanReq request;
    // The second argument asks for the list to be created, as a new request has none to append to.
    request.getlistobject(Api::AssociateClientToPlanReq::clients, true)
        ->append()
        .setint64(NxEntities::ClientEntity::clientId, 11);
    request.getObjectAccessor(Api::AssociateClientToPlanReq::plan, true)->setint64(NxEntities::PlanEntity::planId, 4);
    std::string xml;
    ASSERT_EQ(request.serialize(xml), 0);
    std::string error, extra;
    // The string is used both ways: it carries the request in and holds the answer afterwards,
    // which is why it is unserialized below as the response class.
    ASSERT_EQ(XMLHandler().handleXMLReq(3, request.getTagID(), xml, error, extra, 0), 0) << error;
    Api::AssociateEntityToPlanResp response;
    ASSERT_EQ(response.unserialize(xml), 0) << xml;
    const CNMessageBase* answer = response.getObjectAccessor(Api::AssociateEntityToPlanResp::response);
    ASSERT_NE(answer, nullptr);
    // Two levels of result: the return value above tells that the request was handled, this code
    // whether the association was accepted.
    EXPECT_EQ(answer->getint64(Api::Error::errorCode), 0);
    // User 3 is the first argument given to the handler, and the subclient and job stay 0 because
    // the request names neither.
    EXPECT_EQ(associations(), "4:11:0:3:0");

    // A text of another class than the type named is not read.
    // The handler's code for a text it cannot read as the type named.
    constexpr int kUnreadableRequest = 2;
    std::string wrong = "<JobManager_ClientPackageReqList/>";
    // The class id names the plan request while the text holds another class, and the mismatch is
    // refused before anything is written.
    EXPECT_EQ(XMLHandler().handleXMLReq(3, Api::AssociateClientToPlanReq::classId, wrong, error, extra, 0),
              kUnreadableRequest);
    // Still the single row of the first request, neither doubled nor removed.
    EXPECT_EQ(associations(), "4:11:0:3:0");
}

} // namespace
