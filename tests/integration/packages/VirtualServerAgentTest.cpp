// The virtual-server agent package handler and its subclient content
// upgrade on a real domain database: the conversion of each form of an
// older agent's content into its rule documents (compared as text), the
// three exported upgrade entries on clients with and without older content,
// a mismatch refused, partial conversions rolled back through the
// fault-injection hook, and the handler's install check and configuration
// through the application processor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "include/NXInstallManagerApi.h"
#include "packages/NXVirtualServerAgent.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/appmodel/VirtualServerObjects.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/log/EvLocText.h"
#include "tests/support/NXApplicationRunSupport.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXPackageHandlerTestSupport.h"

using namespace nxcachetest;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;

namespace {

// Checks how the older machine lists of subclients become two rule documents per subclient,
// contents and filters, and when an install does this. Tests insert an agent, its instances and
// its backup sets, then call an exported entry directly or run the application processor through
// start(). The expected documents are built by vmRule() and container() and compared as exact
// text, so attribute order and rule order both count. Inserts and reads go through tran(), so they
// see what an open run has written before it commits. Loops that call start() insert their rows
// afterwards and reuse the same ids, so one case's rows must be gone before the next.
constexpr int kClient = 7;
// Has to equal the name SetUp() inserts for client 7 and the name start() writes literally into
// its request; the expected refusal texts are rendered with it too.
constexpr const char* kClientName = "vsa01";

// ---- Old content -----------------------------------------------------------------------

struct Vm {
    std::string name;
    // Held exactly as the older content stores it, so it may begin with a backslash, which the
    // conversion strips from the rule.
    std::string guid;
    // Matters only when the backup set has autoDiscover on: such a machine then gets no rule. With
    // it off the machine is converted like the others.
    bool autoDiscovered = false;
};
// An aggregate that the cases fill by position, so a field added in the middle would shift the
// values of existing initializers.
struct Sub {
    int id;
    std::string name;
    bool isDefault = false;
    // The cases use 1 for file, 2 for volume and 3 for disk level. With 0, backupSet() writes no
    // level row at all.
    int level = 0; // backup view level, 0: never set
    std::vector<Vm> vms = {};
    // A nonzero value keeps the subclient out of the conversion: no document and no entry in the
    // old contents.
    int deleted = 0;
    // Set to 0 when the conversion switches the level to disk and kept otherwise, so a nonzero
    // start value shows which subclients were switched.
    long long lastBackupTime = 0;
};
// Also filled by position. The two flags are independent: one drops discovered machines from the
// rules, the other adds a rule to the default subclient.
struct Set {
    int id;
    bool autoDiscover = false;
    bool addUnassigned = false;
    std::vector<Sub> subclients = {};
};

// ---- Rule documents as text ---------------------------------------------------------------

std::string vmRule(const std::string& guid, const std::string& name)
{
    // Callers pass the GUID as the rule must show it, with the leading backslash already gone.
    // Neither argument is escaped, so the tests keep to names without XML special characters.
    return "<children ruleFlag=\"1\" ruleType=\"9\" vmGuid=\"" + guid + "\" displayName=\"" + name + "\"/>";
}
// The display name in the document is one single backslash; the doubling belongs to the C++
// literal. This rule carries no GUID, since it stands for machines rather than naming one.
const std::string kUnassignedRule = "<children ruleFlag=\"1\" ruleType=\"16\" displayName=\"\\\"/>";
// Builds a content document, or a filter that has rules. Called without rules it gives the content
// of a subclient that lists no machines.
std::string container(const std::string& rules = "")
{
    const std::string open = "<VirtualServer_VMSubClientEntity containerMode=\"0\" ruleFlag=\"1\"";
    // An element without children has to be self-closed here, because an open and close pair would
    // be a different text and fail the comparison.
    return rules.empty() ? open + "/>" : open + ">" + rules + "</VirtualServer_VMSubClientEntity>";
}
// The filter of a subclient whose backup set has no do-not-backup subclient. It has no attributes,
// so it is not the same text as container().
const std::string kEmptyFilter = "<VirtualServer_VMSubClientEntity/>";

// The insert helpers work from the outside in: agent(), instance(), then backupSet(), which writes
// its subclients and machines. Each takes the ids from the test, so the expectations can name rows
// directly.
class VirtualServerAgentTest : public NXPackageHandlerTest {
public:
    void SetUp() override
    {
        // The base fixture comes first, because the inserts below need the database it prepares.
        NXPackageHandlerTest::SetUp();
        // Client 7 alone has a GUID, which the uninstall test sends to pose as the installer.
        // Client 9 never gets an agent. The map row ties package 713 to application type 106, the
        // type that agent() and instance() write.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId, GUID) VALUES "
             "(7, 'vsa01', 'vsa01.example.test', 1, 'GUID-VSA01'), (8, 'vsa02', 'vsa02.example.test', 1, ''), "
             "(9, 'plain01', 'plain01.example.test', 1, '');"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (106, 'Virtual Server');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (713, 0, 106);");
    }

protected:
    // The transaction open on this thread, or none (autocommit).
    DBtran* tran() { return m_tran && m_tran->isOpen() ? m_tran.get() : nullptr; }
    // Finding no row counts as success, so a DELETE or UPDATE that touches nothing passes.
    // ASSERT_TRUE leaves only this helper: the test is marked as failed, but its caller goes on.
    void sql(const std::string& text, DBValueList values = {})
    {
        const int rc = NXDBQuery(tran(), text, values, nullptr);
        ASSERT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << text << " [" << rc << "]";
    }
    // Gives the first column of the first row as text, so numbers are compared as strings such as
    // "3000". An empty result and a null value both give the same none marker.
    std::string value(const std::string& query, DBValueList values = {})
    {
        NXDBRows rows;
        const int rc = NXDBQuery(tran(), query, values, &rows);
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << query;
        // The return code is tested first, since rows[0][0] exists only when a row came back.
        if (rc != NXDB_OK || rows[0][0].type == DBValue::Null)
            return "<none>";
        const DBValue& v = rows[0][0];
        return v.type == DBValue::Text ? v.s : std::to_string(v.i);
    }
    // Looks the property up by name, without its propType. The none marker tells a property that
    // was never written from one that holds an empty text.
    std::string setting(int subclientId, const char* name)
    {
        return value("SELECT attrVal FROM APP_SubclientProp WHERE subclientId = ? AND attrName = ?",
                     {subclientId, name});
    }
    // Every row of the subclients and their properties: what a rolled-back
    // or refused conversion must leave as it was.
    std::string snapshot()
    {
        NXDBRows rows;
        std::string out;
        // Both queries sort by id, so unchanged rows give the same string every time and two
        // snapshots can be compared directly.
        for (const char* query :
             {"SELECT id, name, deleted, lastBackupTime, backupLevel FROM APP_Subclient ORDER BY id",
              "SELECT subclientId, propType, attrName, attrVal FROM APP_SubclientProp ORDER BY id"}) {
            // One vector serves both queries; emptying it keeps subclient rows from being listed
            // again among the properties.
            rows.clear();
            NXDBQuery(tran(), query, {}, &rows);
            for (const auto& row : rows) {
                for (const DBValue& v : row)
                    out += (v.type == DBValue::Text ? v.s : std::to_string(v.i)) + "|";
                out += "\n";
            }
        }
        return out;
    }

    // Inserts the row that makes a client a virtual-server client. The status is a set of bits,
    // which the tests read back with a mask.
    void agent(int clientId, long long status = 0)
    {
        sql("INSERT INTO APP_STXName (clientId, appTypeId, status) VALUES (?, 106, ?)", {clientId, status});
    }
    // The type lands in instanceType, which the install check looks at on an upgrade: 5 and 6
    // pass, 100 and 201 are refused.
    void instance(int id, int clientId, int type, bool isDefault = true)
    {
        sql("INSERT INTO APP_InstanceName (id, clientId, appTypeId, name, isDefault, instanceType) VALUES "
            "(?, ?, 106, ?, ?, ?)",
            {id, clientId, "instance" + std::to_string(id), isDefault ? 1 : 0, type});
    }
    // Stores a machine under its raw GUID as the attribute name. The host esx01 and the last
    // argument are the same for every machine, so expectations about old contents must call
    // format() with these same values.
    void vm(int subclientId, const Vm& machine)
    {
        sql("INSERT INTO APP_SubclientProp (subclientId, propType, attrName, attrVal) VALUES (?, ?, ?, ?)",
            {subclientId, NX_SUBCLIENT_PROP_TYPE_VIRTUAL_MACHINE, machine.guid,
             VirtualServerProperty::format(machine.name, machine.guid, "esx01", machine.autoDiscovered, true)});
    }
    // Writes the set before its subclients and each subclient before its properties. The set is
    // marked as default in every case.
    void backupSet(int instanceId, const Set& set)
    {
        sql("INSERT INTO APP_BackupSetName (id, instanceId, name, isDefault, vmAutoDiscover, vmAddUnassigned) "
            "VALUES (?, ?, ?, 1, ?, ?)",
            {set.id, instanceId, "set" + std::to_string(set.id), set.autoDiscover ? 1 : 0, set.addUnassigned ? 1 : 0});
        for (const Sub& sub : set.subclients) {
            sql("INSERT INTO APP_Subclient (id, backupSetId, name, isDefault, deleted, lastBackupTime) VALUES "
                "(?, ?, ?, ?, ?, ?)",
                {sub.id, set.id, sub.name, sub.isDefault ? 1 : 0, sub.deleted, sub.lastBackupTime});
            // No propType is given here; the level is later found among the rows with propType 0,
            // apart from the machine rows.
            if (sub.level != 0)
                sql("INSERT INTO APP_SubclientProp (subclientId, attrName, attrVal) VALUES (?, ?, ?)",
                    {sub.id, NX_VS_PROP_BACKUP_VIEW_LEVEL, std::to_string(sub.level)});
            // Machines are inserted in list order, and the expected rules follow that same order.
            for (const Vm& machine : sub.vms)
                vm(sub.id, machine);
        }
    }

    // Client 7's agent with older content in two instances:
    // - backup set 20 adds unclaimed machines to its default subclient 201
    //   (file level); 202 is at disk level, 204 at volume level without
    //   machines, 203 is the do-not-backup subclient;
    // - backup set 21 discovers automatically; its only machine was found
    //   by discovery.
    void olderAgent()
    {
        agent(kClient);
        instance(10, kClient, 5);
        backupSet(10, {20,
                       false,
                       true,
                       {{201, "default", true, 1, {{"alpha", "\\{A}"}}, 0, 1000},
                        {202, "web", false, 3, {{"beta", "{B}"}}, 0, 2000},
                        {203, "Do Not Backup", false, 2, {{"gamma", "\\{C}"}}, 0, 3000},
                        {204, "db", false, 2, {}, 0, 4000}}});
        // Not the default, because instance 10 already is.
        instance(11, kClient, 5, false);
        // The machine was discovered and the set discovers automatically, so 211 ends with an
        // empty content. It has no level either, so its backup time of 5000 must survive the
        // conversion.
        backupSet(11, {21, true, false, {{211, "default", true, 0, {{"delta", "{D}", true}}, 0, 5000}}});
    }

    // ---- Runs through the application processor --------------------------------------------

    struct RunSpec {
        int operation = NXInstallManager::INSTALL_CLIENT;
        int requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
        // 0 means no upgrade. The conversion tests pass CLIENT_UPGRADE_NEWER, since the check of
        // instance kinds depends on it.
        int upgradeFlags = 0;
        // The default lies above the releases that are converted: 14 converts and 15 no longer
        // does, so a test that wants a conversion must set this.
        int previousRelease = 16;
        std::string attributes = {}; // further attributes of the request
        std::string guid = {};       // the entry's client GUID
        // Makes start() mark the client as existing in the cache; false leaves it a new client,
        // which the installer test depends on.
        bool clientPreExist = true;
    };
    // Builds the request and a run entry that agrees with it, then validates the request, after
    // which handler() can find the handler. Call it before inserting the rows of the case, so that
    // they go into the transaction of this run.
    NXInstallManagerApplicationProcessor& start(const RunSpec& run)
    {
        // With no GUID the attribute is left out entirely instead of being sent empty; the
        // uninstall test uses such a request as one from the console.
        const std::string guid = run.guid.empty() ? "" : " GUID=\"" + run.guid + "\"";
        const std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(run.operation) +
                                "\" requestType=\"" + std::to_string(run.requestType) + "\" localeId=\"0\" " +
                                run.attributes + "><clients><clientInfo><client><clientEntity clientName=\"vsa01\"" +
                                guid +
                                "/></client></clientInfo><components><packages packageId=\"713\" "
                                "packageName=\"Virtual Server Agent\"/></components></clients>"
                                "</NXInstallManager_ClientSetup>";
        NXPackageRunEntry entry;
        entry.operation = run.operation;
        entry.requestType = run.requestType;
        entry.clientId = kClient;
        entry.clientName = kClientName;
        entry.previousRelease = run.previousRelease;
        entry.upgradeFlags = run.upgradeFlags;
        startEntry(xml, entry, false);
        // Done before the processor initializes, so the flag is already in place when the request
        // is validated.
        if (run.clientPreExist)
            m_cache->SetClientPreExist();
        EXPECT_TRUE(m_processor->InitializeAndValidateXML()) << m_processor->GetErrorString();
        // Moves the start mark past the lines logged by setup and validation, so a test counts
        // only what its own phase logs.
        m_logStart = logLines().size();
        return *m_processor;
    }
    // Null when no application was built and also when the first one is of another class. It reads
    // the current processor, so fetch it again after each start().
    NXVirtualServerAgent* handler()
    {
        const auto& objects = m_processor->GetApplicationObjects();
        return objects.empty() ? nullptr : dynamic_cast<NXVirtualServerAgent*>(objects.front());
    }
    // Renders the expected message from the same text source as the product, so the tests do not
    // repeat its wording. The second argument is passed on only when given, for messages that name
    // both client and subclient.
    static std::string localized(unsigned long id, const std::string& a, const std::string& b = "")
    {
        char text[NX_APP_ERROR_BUFFER_SIZE];
        if (b.empty())
            EvGetLocText(id, text, sizeof text, 0, a);
        else
            EvGetLocText(id, text, sizeof text, 0, a, b);
        return text;
    }
};

// ==== Conversion of old content =========================================================

TEST_F(VirtualServerAgentTest, EachContentFormBecomesItsRuleDocument)
{
    // One agent and one instance serve all cases. Each case adds a backup set with ids of its own
    // and converts just that set, so nothing has to be cleaned up in between.
    agent(kClient);
    instance(10, kClient, 5);
    // Both maps go from subclient id to document text. A deleted subclient and the do-not-backup
    // one that counts have no key in either. In set 35 that is 352, so 351 is converted like a
    // normal subclient despite its name.
    struct Case {
        const char* what;
        Set set;
        NXVSADocumentMap contents;
        NXVSADocumentMap filters;
    } const cases[] = {
        {"auto-discovery off: a rule per machine, one leading backslash removed from its GUID",
         {30, false, false, {{301, "default", true, 0, {{"a", "\\{A}", true}, {"b", "{B}"}, {"c", "\\\\{C}"}}}}},
         {{301, container(vmRule("{A}", "a") + vmRule("{B}", "b") + vmRule("\\{C}", "c"))}},
         {{301, kEmptyFilter}}},
        {"auto-discovery on: machines that discovery found get no rule",
         {31, true, false, {{311, "default", true, 0, {{"a", "{A}", true}, {"b", "{B}"}}}}},
         {{311, container(vmRule("{B}", "b"))}},
         {{311, kEmptyFilter}}},
        {"add unassigned: the default subclient's rule comes first, only there",
         {32,
          false,
          true,
          {{321, "default", true, 0, {{"a", "{A}"}}}, {322, "web", false, 0, {{"b", "{B}"}}}, {323, "empty"}}},
         {{321, container(kUnassignedRule + vmRule("{A}", "a"))},
          {322, container(vmRule("{B}", "b"))},
          {323, container()}},
         {{321, kEmptyFilter}, {322, kEmptyFilter}, {323, kEmptyFilter}}},
        {"a default subclient without machines and add unassigned on: the unassigned rule alone",
         {33, false, true, {{331, "default", true}}},
         {{331, container(kUnassignedRule)}},
         {{331, kEmptyFilter}}},
        {"do not backup, in any case: no document of its own, its machines filter every other subclient",
         {34,
          false,
          false,
          {{341, "default", true, 0, {{"a", "{A}"}}},
           {342, "web", false, 0, {{"b", "{B}"}}},
           {343, "do NOT backup", false, 0, {{"c", "\\{C}"}, {"d", "{D}"}}}}},
         {{341, container(vmRule("{A}", "a"))}, {342, container(vmRule("{B}", "b"))}},
         {{341, container(vmRule("{C}", "c") + vmRule("{D}", "d"))},
          {342, container(vmRule("{C}", "c") + vmRule("{D}", "d"))}}},
        {"two do-not-backup subclients: the later one in the list counts",
         {35,
          false,
          false,
          {{350, "default", true},
           {351, "Do Not Backup", false, 0, {{"x", "{X}"}}},
           {352, "DO NOT BACKUP", false, 0, {{"y", "{Y}"}}}}},
         {{350, container()}, {351, container(vmRule("{X}", "x"))}},
         {{350, container(vmRule("{Y}", "y"))}, {351, container(vmRule("{Y}", "y"))}}},
        {"a deleted subclient is left out",
         {36, false, false, {{361, "default", true, 0, {{"a", "{A}"}}}, {362, "gone", false, 0, {{"b", "{B}"}}, 1}}},
         {{361, container(vmRule("{A}", "a"))}},
         {{361, kEmptyFilter}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backupSet(10, c.set);
        // New maps for every case, so the entries of an earlier set cannot mix with this one.
        NXVSADocumentMap contents;
        NXVSADocumentMap filters;
        NXVSAOldContentMap old;
        ASSERT_EQ(NXVirtualServerAgent_UpgradeTest(static_cast<unsigned long>(c.set.id), &contents, &filters, &old), 1);
        // In set 30 the stored GUID of machine c begins with two backslashes and its rule keeps
        // one; machine a has one and keeps none; b has none and stays unchanged.
        EXPECT_EQ(contents, c.contents);
        // In set 34 the machines c and d of subclient 343 become the filter of both 341 and 342,
        // in the same order and with the same rule form as a content.
        EXPECT_EQ(filters, c.filters);
        // The old content of every live subclient, the do-not-backup one
        // too: GUID without one leading backslash, and the stored value.
        std::size_t live = 0;
        for (const Sub& sub : c.set.subclients) {
            if (sub.deleted)
                continue;
            ++live;
            // Must come before at(), which would throw for a missing key; the assertion ends the
            // test with the id instead.
            ASSERT_EQ(old.count(static_cast<unsigned long>(sub.id)), 1u) << sub.id;
            const auto& list = old.at(static_cast<unsigned long>(sub.id));
            // Equal sizes are required first, because the loop below indexes both lists with the
            // same i.
            ASSERT_EQ(list.size(), sub.vms.size()) << sub.id;
            for (std::size_t i = 0; i < list.size(); ++i) {
                const Vm& machine = sub.vms[i];
                // Searching backwards from position 0 can match only at the very start, so a
                // single backslash is dropped even where two stand there.
                const std::string guid = machine.guid.rfind('\\', 0) == 0 ? machine.guid.substr(1) : machine.guid;
                EXPECT_EQ(list[i].first, guid);
                // The stored value is built from the raw GUID: the stripping applies to the key
                // alone.
                EXPECT_EQ(list[i].second, VirtualServerProperty::format(machine.name, machine.guid, "esx01",
                                                                        machine.autoDiscovered, true));
            }
        }
        // Finds an entry too many, such as one for a deleted subclient, which the loop above
        // skips.
        EXPECT_EQ(old.size(), live);
    }
    // The conversion writes nothing.
    EXPECT_EQ(value("SELECT count(*) FROM APP_SubclientProp WHERE propType = 0"), "0");
}

// The old-content map belongs to the caller and may already hold entries, so a failed conversion
// must return 0 without adding to it or clearing it.
TEST_F(VirtualServerAgentTest, FailedConversionLeavesTheCallersOldContentsAsTheyWere)
{
    olderAgent();
    NXVSADocumentMap contents;
    NXVSADocumentMap filters;
    // No subclient has the id 999, so the entry can only be the caller's own.
    NXVSAOldContentMap old{{999, {{"{Z}", "kept"}}}};
    // Armed after olderAgent() and in force to the end of the test, so that it hits the reading of
    // the backup set during the conversion.
    NxFaultInjection::ScopedArm fault(NXAM_OP_BACKUP_SET, 5);
    EXPECT_EQ(NXVirtualServerAgent_UpgradeTest(20, &contents, &filters, &old), 0);
    EXPECT_EQ(old, (NXVSAOldContentMap{{999, {{"{Z}", "kept"}}}}));
}

// ==== The exported entries ================================================================

TEST_F(VirtualServerAgentTest, UpgradeContentWritesEverySubclientOfAClientWithOlderContent)
{
    olderAgent();
    // The check compares stored documents with the ones the old content calls for, so it returns 0
    // before the first conversion and 1 at the end of this test.
    EXPECT_EQ(NXVirtualServerAgent_UpgradeCheck(kClient), 0) << "nothing converted yet";

    ASSERT_EQ(NXVirtualServerAgent_UpgradeContent(kClient), 1);
    // Subclient 203 stores its machine as \{C}. It filters 201, 202 and 204 of its own set 20,
    // while 211 belongs to set 21 and gets the empty filter.
    const std::string filter = container(vmRule("{C}", "gamma"));
    struct Expect {
        int subclient;
        std::string content;
        std::string filter;
        std::string level;
        std::string lastBackupTime;
    } const expected[] = {
        {201, container(kUnassignedRule + vmRule("{A}", "alpha")), filter, "3", "0"}, // file level: switched
        {202, container(vmRule("{B}", "beta")), filter, "3", "2000"},                 // disk level: kept
        {204, container(), filter, "3", "0"},                                         // volume level: switched
        {211, container(), kEmptyFilter, "<none>", "5000"},                           // no level: disk
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.subclient);
        // For 201 this is the unassigned rule followed by alpha: its set adds unassigned machines
        // and it is the default. The other subclients of the set get no such rule.
        EXPECT_EQ(setting(e.subclient, NX_VS_PROP_DYNAMIC_CONTENT), e.content);
        EXPECT_EQ(setting(e.subclient, NX_VS_PROP_FILTERS), e.filter);
        EXPECT_EQ(setting(e.subclient, NX_VS_PROP_BACKUP_VIEW_LEVEL), e.level);
        // A switched level resets the time: 201 goes from level 1 and time 1000 to level 3 and
        // time 0, while 202 was at 3 already and keeps 2000.
        EXPECT_EQ(value("SELECT lastBackupTime FROM APP_Subclient WHERE id = ?", {e.subclient}), e.lastBackupTime);
        // This setting and the next are written for each converted subclient, whatever its level
        // was.
        EXPECT_EQ(setting(e.subclient, NX_VS_PROP_QUIESCE), "1");
        EXPECT_EQ(setting(e.subclient, NX_VS_PROP_DS_FREESPACE_CHECK), "0");
    }
    // The do-not-backup subclient is left as it was.
    EXPECT_EQ(value("SELECT group_concat(attrName, ',') FROM APP_SubclientProp WHERE subclientId = 203 AND "
                    "propType = 0"),
              NX_VS_PROP_BACKUP_VIEW_LEVEL);
    // Volume level is switched for 204 but not here, because the do-not-backup subclient only
    // supplies the filter.
    EXPECT_EQ(setting(203, NX_VS_PROP_BACKUP_VIEW_LEVEL), "2");
    EXPECT_EQ(value("SELECT lastBackupTime FROM APP_Subclient WHERE id = 203"), "3000");
    // No release check and no upgrade mark.
    EXPECT_EQ(value("SELECT count(*) FROM APP_ClientProp WHERE attrName = ?", {NXIM_PROP_VSA_UPGRADED}), "0");

    EXPECT_EQ(NXVirtualServerAgent_UpgradeCheck(kClient), 1);
}

TEST_F(VirtualServerAgentTest, EntriesOnClientsWithoutOlderContent)
{
    // Client 8: an agent whose subclient lists no machines; client 9: no
    // virtual-server agent at all.
    agent(8);
    instance(12, 8, 5);
    backupSet(12, {40, false, false, {{401, "default", true}}});
    // Counts the whole table, so a row written for any other subclient would also show in the
    // final sum.
    const long long before = std::stoll(value("SELECT count(*) FROM APP_SubclientProp"));

    ASSERT_EQ(NXVirtualServerAgent_UpgradeContent(8), 1);
    EXPECT_EQ(setting(401, NX_VS_PROP_DYNAMIC_CONTENT), container());
    EXPECT_EQ(setting(401, NX_VS_PROP_FILTERS), kEmptyFilter);
    EXPECT_EQ(NXVirtualServerAgent_UpgradeCheck(8), 1);

    // Taken after client 8 was converted, so the comparison below covers only the two calls for
    // client 9.
    const std::string written = snapshot();
    EXPECT_EQ(NXVirtualServerAgent_UpgradeCheck(9), 1);
    // A client without the agent counts as success, not as an error: both entries return 1.
    EXPECT_EQ(NXVirtualServerAgent_UpgradeContent(9), 1);
    EXPECT_EQ(snapshot(), written) << "nothing to convert on a client without the agent";
    // The four new rows all belong to 401: content, filter, quiesce and free-space check. There is
    // no level row, because none was stored before.
    EXPECT_EQ(std::stoll(value("SELECT count(*) FROM APP_SubclientProp")), before + 4);
}

TEST_F(VirtualServerAgentTest, CheckReportsAMismatchAsFailureAndWritesNothing)
{
    olderAgent();
    ASSERT_EQ(NXVirtualServerAgent_UpgradeContent(kClient), 1);
    // The first change alters what is expected, the second what is stored; the check has to notice
    // either side.
    struct Case {
        const char* what;
        std::string change; // SQL that makes the stored and the expected content differ
    } const cases[] = {
        {"a machine added to the old content after the upgrade",
         "INSERT INTO APP_SubclientProp (subclientId, propType, attrName, attrVal) VALUES (202, 121, '{E}', "
         "'epsilon')"},
        {"a stored document changed", "UPDATE APP_SubclientProp SET attrVal = '" + container() +
                                          "' WHERE subclientId = 201 AND attrName = 'VM Dynamic Content'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string upgraded = snapshot();
        sql(c.change);
        const std::string changed = snapshot();
        EXPECT_EQ(NXVirtualServerAgent_UpgradeCheck(kClient), 0);
        // Compared with the state after the change, not before it: the check must report the
        // difference without repairing it.
        EXPECT_EQ(snapshot(), changed);
        EXPECT_GE(countNew("does not match the expected content after upgrade"), 1);
        // Back to the upgraded state for the next case.
        ASSERT_EQ(NXVirtualServerAgent_UpgradeContent(kClient), 1);
        EXPECT_EQ(NXVirtualServerAgent_UpgradeCheck(kClient), 1);
        // Removes the machine of the first case. In the second case it deletes nothing, which
        // sql() accepts.
        sql("DELETE FROM APP_SubclientProp WHERE subclientId = 202 AND attrName = '{E}'");
        // The conversion before this one wrote a rule for {E} into 202, so the content has to be
        // built once more without it.
        ASSERT_EQ(NXVirtualServerAgent_UpgradeContent(kClient), 1);
        // Levels and backup times were settled by the first conversion, so repeating it must not
        // change them again.
        EXPECT_EQ(snapshot(), upgraded);
    }
}

// Each fault strikes later than the first write, so a return of 0 alone would not be enough: the
// earlier writes must be gone too.
TEST_F(VirtualServerAgentTest, PartialConversionIsRolledBack)
{
    olderAgent();
    struct Case {
        const char* what;
        const char* operation;
    } const cases[] = {
        // Subclient 201 has had its backup times removed and its content
        // written when its filter fails.
        {"the first filter write fails", NXAM_OP_VS_SET_FILTERS},
        // Subclient 201's backup times were removed before its level change.
        {"the first switch to disk level fails", NXAM_OP_VS_SET_VIEW_LEVEL},
        // Every subclient was written before the read-back of the check.
        {"the verification cannot read a stored document", NXAM_OP_VS_GET_DYNAMIC_CONTENT},
    };
    const std::string before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one pass of the loop, so the next case and the final conversion run without
        // it.
        NxFaultInjection::ScopedArm fault(c.operation, 5);
        EXPECT_EQ(NXVirtualServerAgent_UpgradeContent(kClient), 0);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(value("SELECT count(*) FROM APP_SubclientProp WHERE attrName = ?", {NX_VS_PROP_DYNAMIC_CONTENT}),
                  "0");
    }
    // Nothing was left half done: the whole conversion still runs.
    EXPECT_EQ(NXVirtualServerAgent_UpgradeContent(kClient), 1);
}

// ==== The package handler ===================================================================

TEST_F(VirtualServerAgentTest, InstallCheckRefusesUnsupportedInstanceKindsOnAnUpgrade)
{
    struct Case {
        const char* what;
        int upgradeFlags;
        // Kinds are checked in this order and the first refused one decides the message: with 5,
        // 100, 201 the walk passes 5 and stops at 100.
        std::vector<int> instanceTypes; // in list order (the first is the default)
        int result;
        unsigned long message; // of the error text; 0 none
    } const cases[] = {
        {"an instance of kind 100", CLIENT_UPGRADE_NEWER, {100}, -1, NX_MSG_VSA_UPGRADE_INSTANCE_TYPE_100},
        {"an instance of kind 201", CLIENT_UPGRADE_NEWER, {201}, -1, NX_MSG_VSA_UPGRADE_INSTANCE_TYPE_201},
        {"the first refused kind ends the walk (100 first)",
         CLIENT_UPGRADE_NEWER,
         {5, 100, 201},
         -1,
         NX_MSG_VSA_UPGRADE_INSTANCE_TYPE_100},
        {"the first refused kind ends the walk (201 first)",
         CLIENT_UPGRADE_NEWER,
         {201, 100},
         -1,
         NX_MSG_VSA_UPGRADE_INSTANCE_TYPE_201},
        {"supported kinds with file- and volume-level subclients: reported only", CLIENT_UPGRADE_NEWER, {5, 6}, 0, 0},
        {"no upgrade to a newer release: kinds are not looked at", CLIENT_UPGRADE_REQUESTED, {100}, 0, 0},
    };
    // Runs on across the cases so that no id repeats: instance 50 gets backup set 500 and the
    // subclients 5000, 5001 and 5002.
    int nextId = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start({.upgradeFlags = c.upgradeFlags});
        // Lists the package as installed on the client, the state from which an upgrade starts.
        sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (7, 713)");
        agent(kClient);
        bool first = true;
        for (int type : c.instanceTypes) {
            const int id = nextId++;
            instance(id, kClient, type, first);
            // One subclient at file level, one at volume level and one without a level, so the log
            // counts below can tell them apart.
            backupSet(id, {id * 10,
                           false,
                           false,
                           {{id * 100, "default", true, 1}, {id * 100 + 1, "web", false, 2}, {id * 100 + 2, "db"}}});
            first = false;
        }
        ASSERT_NE(handler(), nullptr) << "the factory builds the virtual-server handler";
        EXPECT_EQ(handler()->IsApplicationInstallAllowed(), c.result);
        // Message id 0 stands for an empty error text, which also shows that a mere report of
        // levels leaves no error behind.
        EXPECT_EQ(std::string(handler()->GetErrorString()), c.message ? localized(c.message, kClientName) : "");
        if (c.result == 0 && c.upgradeFlags == CLIENT_UPGRADE_NEWER) {
            // Two instances with a file-level and a volume-level subclient each give 4 lines; the
            // subclients without a level are not reported. The next count takes in the file-level
            // half only.
            EXPECT_EQ(countNew("will be converted to Disk level"), 4);
            EXPECT_EQ(countNew("type:[File Level] will be converted"), 2);
        }
    }
}

// Here the check runs as part of the install phase: the phase must return false, with the reason
// kept in the handler and an error code in the cache.
TEST_F(VirtualServerAgentTest, RefusedUpgradeFailsThePreInstallPhase)
{
    auto& drivers = start({.upgradeFlags = CLIENT_UPGRADE_NEWER});
    sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (7, 713)");
    agent(kClient);
    instance(10, kClient, 100);
    EXPECT_FALSE(drivers.InstallApplications());
    EXPECT_NE(errorCode(*m_cache), 0) << "the framework records the failed phase";
    EXPECT_EQ(std::string(handler()->GetErrorString()), localized(NX_MSG_VSA_UPGRADE_INSTANCE_TYPE_100, kClientName));
}

TEST_F(VirtualServerAgentTest, UpgradeInstallConvertsOnlyAgentsOfOldReleases)
{
    struct Case {
        const char* what;
        int previousRelease;
        bool converted;
    } const cases[] = {
        {"previous release 14: converted and marked upgraded", 14, true},
        {"previous release 15: nothing to convert, the install still succeeds", 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start({.upgradeFlags = CLIENT_UPGRADE_NEWER, .previousRelease = c.previousRelease});
        sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (7, 713)");
        olderAgent();
        // Replaces the 0 that agent() wrote, so the test can see the install clear this bit.
        sql("UPDATE APP_STXName SET status = ? WHERE clientId = 7", {NX_AGENT_STATUS_PSEUDO_CONFIGURED});
        ASSERT_TRUE(drivers.InstallApplications()) << handler()->GetErrorString();
        EXPECT_EQ(errorCode(*m_cache), 0);
        EXPECT_EQ(setting(201, NX_VS_PROP_DYNAMIC_CONTENT),
                  c.converted ? container(kUnassignedRule + vmRule("{A}", "alpha")) : "<none>");
        // Subclient 201 starts at file level, so 3 proves the switch and 1 proves that the
        // conversion was left out.
        EXPECT_EQ(setting(201, NX_VS_PROP_BACKUP_VIEW_LEVEL), c.converted ? "3" : "1");
        EXPECT_EQ(
            value("SELECT attrVal FROM APP_ClientProp WHERE clientId = 7 AND attrName = ?", {NXIM_PROP_VSA_UPGRADED}),
            c.converted ? "1" : "<none>");
        // An install with packages: the agent is no pseudo agent any more.
        EXPECT_EQ(value("SELECT status & ? FROM APP_STXName WHERE clientId = 7", {NX_AGENT_STATUS_PSEUDO_CONFIGURED}),
                  "0");
    }
}

TEST_F(VirtualServerAgentTest, FailedSwitchToDiskLevelFailsThePhaseWithItsMessage)
{
    auto& drivers = start({.upgradeFlags = CLIENT_UPGRADE_NEWER, .previousRelease = 14});
    sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (7, 713)");
    olderAgent();
    // Subclient 201 is the first that needs the switch, and its name is "default", which is why
    // the expected message names it.
    NxFaultInjection::ScopedArm fault(NXAM_OP_VS_SET_VIEW_LEVEL, 5);
    EXPECT_FALSE(drivers.InstallApplications());
    EXPECT_EQ(std::string(handler()->GetErrorString()),
              localized(NX_MSG_VSA_DISK_LEVEL_FAILED, kClientName, "default"));
    EXPECT_NE(errorCode(*m_cache), 0);
    // The base phase did not run and the agent was not marked upgraded.
    EXPECT_EQ(value("SELECT count(*) FROM APP_ClientProp WHERE attrName = ?", {NXIM_PROP_VSA_UPGRADED}), "0");
    // The conversion comes before the base phase, so its failure must keep the line that opens
    // that phase out of the log.
    EXPECT_EQ(countNew("app manager configuration phase started"), 0);
}

// Only both conditions together, a request from the installer and a client that did not exist,
// leave the agent deconfigured; the other two cases each drop one of them.
TEST_F(VirtualServerAgentTest, InstallerInstallOfANewClientLeavesTheAgentDeconfigured)
{
    struct Case {
        const char* what;
        std::string attributes;
        bool clientPreExist;
        bool deconfigured;
    } const cases[] = {
        {"installer, new client", "remoteClient=\"1\"", false, true},
        {"installer, existing client", "remoteClient=\"1\"", true, false},
        {"console, new client", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No agent row is inserted first, so the status read below comes from the row that the
        // install itself creates.
        auto& drivers = start({.attributes = c.attributes, .clientPreExist = c.clientPreExist});
        ASSERT_TRUE(drivers.InstallApplications()) << handler()->GetErrorString();
        EXPECT_EQ(value("SELECT status & ? FROM APP_STXName WHERE clientId = 7", {NX_AGENT_STATUS_DELETED}),
                  c.deconfigured ? "1" : "0");
    }
}

TEST_F(VirtualServerAgentTest, UninstallByTheInstallerLeavesTheAgentAlone)
{
    struct Case {
        const char* what;
        std::string guid;
        bool deconfigured;
    } const cases[] = {
        {"the installer (the client's own GUID)", "GUID-VSA01", false},
        {"the console", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start({.operation = NXInstallManager::UNINSTALL_PACKAGES, .guid = c.guid});
        sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (7, 713)");
        olderAgent();
        // Succeeds in both cases: leaving the agent alone is not a failure of the phase.
        ASSERT_TRUE(drivers.DeConfigureApplications()) << handler()->GetErrorString();
        // olderAgent() makes four subclients in set 20 and one in set 21, so 5 means that all were
        // marked deleted, the do-not-backup one included.
        EXPECT_EQ(value("SELECT count(*) FROM APP_Subclient WHERE deleted <> 0"), c.deconfigured ? "5" : "0");
    }
}

} // namespace
