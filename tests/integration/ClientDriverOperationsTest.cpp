// The per-client driver and the operation entry points through the request
// processor, on a real domain database: each entry commits or rolls back on
// its own, every entry's result reaches the response, the uninstall of
// packages from a virtual client without physical machines uninstalls the
// virtual client in the same run, certificate revocation follows only a
// committed entry and the audit record of a failed entry survives its
// rollback.
#include <memory>
#include <string>
#include <vector>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/security/NXSecurityStore.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using nxcachetest::Entry;

// Drives the request processor against the test database and checks both what it reports and what
// it leaves in the tables. A test fills the tables with addClient, builds the request text with
// requestFor and entry, and hands it to a Run, which owns the request, the processor and the
// response. After an entry point has run, entryCode and topCode read the response, while count and
// scalar query the tables. Several tests also check that DBtran has no transaction left open on
// the thread.
class ClientDriverOperationsTest : public NXSecurityTest {
protected:
    // A recorded client with package 1 installed and two certificates.
    void addClient(int id, const std::string& name)
    {
        const std::string i = std::to_string(id);
        // The host name is the client's name plus ".example", the same text that entry() puts into
        // the request, so the record and the request describe one host.
        exec("INSERT INTO APP_Client (id, name, net_hostname, releaseId, kelOperatingSystemId) VALUES (" + i + ", '" +
             name + "', '" + name + ".example', 16, 2)");
        exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (" + i + ", 1)");
        // Serials are built from the id so that they differ between clients: id 50 gets S50a and
        // S50b. The revocation test relies on there being exactly two.
        exec("INSERT INTO APP_ClientCertificate (clientId, serial) VALUES (" + i + ", 'S" + i + "a'), (" + i +
             ", 'S" + i + "b')");
    }

    static Entry entry(const std::string& name)
    {
        // Package 1 is the one addClient records as installed, so an uninstall of this entry has
        // something to remove.
        return Entry{.name = name, .packages = {1}, .entityExtra = "hostName=\"" + name + ".example\""};
    }

    // `extra` lands at the end of the start tag's attribute text. It usually holds more
    // attributes, but it can also close the tag and begin a child element, as the audit test does.
    static std::unique_ptr<ClientSetup> requestFor(int operation, const std::vector<Entry>& entries,
                                                   const std::string& extra = "")
    {
        return nxcachetest::request("operationType=\"" + std::to_string(operation) +
                                        "\" requestType=\"0\" instanceName=\"Instance001\" "
                                        "hubnodeName=\"hub.example\" " +
                                        extra,
                                    entries);
    }

    // The processor of a request with its response, freed at the end.
    struct Run {
        std::unique_ptr<ClientSetup> request;
        // Works on a bare pointer to `request`, so the request has to outlive it.
        std::unique_ptr<NXInstallManagerClientProcessor> processor;
        ClientSetup* response = nullptr;

        // The operation type is read back from the request, so the processor and the XML cannot
        // disagree about it. The body uses the member `request` because `r` has already been moved
        // from.
        explicit Run(std::unique_ptr<ClientSetup> r) : request(std::move(r))
        {
            processor = std::make_unique<NXInstallManagerClientProcessor>(request.get(), nullptr, "NxInstallMgr");
            processor->SetOperationType(
                static_cast<NXInstallManager::KELOperationType>(request->getint64(ClientSetup::operationType)));
        }
        // The response pointer is fetched while the processor still exists, then the processor
        // goes before the data it points to. The response can be the request object itself, as
        // with the default XML; the unique_ptr frees that one, and deleting it here too would free
        // it twice.
        ~Run()
        {
            ClientSetup* taken = processor->GetResponseData();
            processor.reset();
            if (taken != request.get())
                delete taken;
        }
        // These are the response's entries. Tests that need the request's own list read it from
        // `request`.
        CNMessageList& entries() { return *processor->GetResponseData()->getlistobject(ClientSetup::clients, true); }
        // `i` must be below entries().size(), so tests assert the size before they call this. An
        // entry without an error object reads as 0, the same as one whose code is 0.
        long long entryCode(std::size_t i)
        {
            const auto* error =
                static_cast<const KELError*>(entries()[i].getObjectAccessor(ClientsComposition::error));
            return error ? error->getint64(KELError::errorCode) : 0;
        }
        // The code of the whole request, kept apart from the codes of its entries: a failed run
        // gives -1 here while the failed entry carries the message id.
        long long topCode()
        {
            const auto* error = static_cast<const KELError*>(
                processor->GetResponseData()->getObjectAccessor(ClientSetup::error));
            return error ? error->getint64(KELError::errorCode) : 0;
        }
    };

    // `sql` is whatever follows FROM, so it can carry a WHERE clause after the table name.
    long long count(const std::string& sql) { return scalar("SELECT count(*) FROM " + sql); }
};

// ==== One transaction per entry =======================================================

TEST_F(ClientDriverOperationsTest, SecondEntryFailingLeavesTheFirstCommittedAndBothReported)
{
    addClient(50, "c50");
    // The second entry names a client the domain does not know: its work (the
    // stored request of the uninstall) is done, then the operation fails.
    Run run(requestFor(NXInstallManager::UNINSTALL_PACKAGES, {entry("c50"), entry("ghost")}));
    // One failed entry makes the whole call return false, even though the other entry's work stays
    // committed.
    EXPECT_FALSE(run.processor->UnInstallClients());

    ASSERT_EQ(run.entries().size(), 2u);
    EXPECT_EQ(run.entryCode(0), 0);
    EXPECT_EQ(run.entryCode(1), static_cast<long long>(NX_MSG_OPERATION_FAILED));
    EXPECT_EQ(run.topCode(), -1);
    // The first entry's uninstall is committed, nothing of the second is kept.
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 50"), 0);
    EXPECT_EQ(count("KelXMLRequest WHERE clientId = 50"), 1);
    // The total equals the count for client 50, which shows that the request stored for "ghost"
    // was rolled back with its entry.
    EXPECT_EQ(count("KelXMLRequest"), 1);
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
}

TEST_F(ClientDriverOperationsTest, StopOnFailureEndsTheRunAtTheFailedEntry)
{
    addClient(50, "c50");
    // The unknown client comes first this time, so the valid entry after it shows whether the run
    // went on.
    Run run(requestFor(NXInstallManager::UNINSTALL_PACKAGES, {entry("ghost"), entry("c50")}, "stopOnFailure=\"1\""));
    EXPECT_FALSE(run.processor->UnInstallClients());
    // The entry that was not reached is absent from the response, not listed with an error.
    ASSERT_EQ(run.entries().size(), 1u);
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 50"), 1);
}

TEST_F(ClientDriverOperationsTest, EmptyRequestRollsBackTheValidation)
{
    Run run(requestFor(NXInstallManager::UNINSTALL_PACKAGES, {}));
    EXPECT_FALSE(run.processor->UnInstallClients());
    EXPECT_EQ(run.entries().size(), 0u);
    // With no entry to carry an error, the failure shows only in the return value and the
    // top-level code.
    EXPECT_EQ(run.topCode(), -1);
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
}

// ==== Entry points ====================================================================

TEST_F(ClientDriverOperationsTest, EachEntryPointOverTwoEntries)
{
    struct Case {
        const char* what;
        int operation;
        // A pointer to the entry point, so that one loop body can drive all five.
        bool (NXInstallManagerClientProcessor::*method)();
        bool result;
        long long entryCode; // of both entries
    };
    // Install and configuration retrieval are the worker's operations of
    // other topics: on this build they fail for every entry.
    const Case cases[] = {
        {"install requirements", NXInstallManager::CHECK_INSTALL_REQUIREMENTS,
         &NXInstallManagerClientProcessor::CheckInstallRequirements, true, 0},
        {"uninstall requirements", NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS,
         &NXInstallManagerClientProcessor::CheckUnInstallRequirements, true, 0},
        {"uninstall", NXInstallManager::UNINSTALL_PACKAGES, &NXInstallManagerClientProcessor::UnInstallClients, true,
         0},
        {"install", NXInstallManager::INSTALL_CLIENT, &NXInstallManagerClientProcessor::InstallClients, false,
         static_cast<long long>(NX_MSG_OPERATION_FAILED)},
        {"configuration", NXInstallManager::GET_CLIENT_CONFIG,
         &NXInstallManagerClientProcessor::RetrieveClientsConfiguration, false,
         static_cast<long long>(NX_MSG_OPERATION_FAILED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share ids 50 and 51, and the uninstall case removes the installed packages.
        // Clearing and adding again gives each case the same start; rows that refer to a client go
        // before the client.
        exec("DELETE FROM kelInstalledPackages");
        exec("DELETE FROM APP_ClientCertificate");
        exec("DELETE FROM APP_Client WHERE id IN (50, 51)");
        addClient(50, "c50");
        addClient(51, "c51");
        Run run(requestFor(c.operation, {entry("c50"), entry("c51")}));
        // The outer parentheses are needed because a call binds tighter than `.*`, and the
        // processor is dereferenced first because unique_ptr has no `->*`.
        EXPECT_EQ(((*run.processor).*c.method)(), c.result);
        ASSERT_EQ(run.entries().size(), 2u);
        EXPECT_EQ(run.entryCode(0), c.entryCode);
        EXPECT_EQ(run.entryCode(1), c.entryCode);
        EXPECT_EQ(run.topCode(), c.result ? 0 : -1);
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
    }
}

TEST_F(ClientDriverOperationsTest, ConfigurationOfAnUnauthenticatedRequesterHasNoGroupsButRunsPerClient)
{
    addClient(50, "c50");
    exec("INSERT INTO APP_ClientGroup (id, name) VALUES (1, 'servers'), (2, 'laptops')");
    struct Case {
        const char* what;
        bool authentication;
        // Groups expected in the response, out of the two inserted above.
        std::size_t groups;
    };
    const Case cases[] = {{"authentication off", false, 2}, {"authentication on, no user", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run run(requestFor(NXInstallManager::GET_CLIENT_CONFIG, {entry("c50")}));
        run.processor->GetCache().SetClientAuthenticationEnabled(c.authentication);
        // Returning 0 means success in both cases: a requester without a user gets no groups, but
        // that is not an error.
        EXPECT_EQ(run.processor->GetAllClientGroups(), 0u);
        const auto* list = run.processor->GetResponseData()->getObjectAccessor(ClientSetup::clientGroupList);
        // A missing list counts as 0 groups, so the second case accepts either no list or an empty
        // one. The cast is there because the accessor hands out a const pointer.
        EXPECT_EQ(list ? const_cast<CNMessageBase*>(list)
                             ->getlistobject(NXInstallManager::ClientGroupList::clientGroups, true)
                             ->size()
                       : 0u,
                  c.groups);
    }
    {
        // The inner block limits the armed fault to this one call, which must then return an error
        // code in place of 0.
        NxFaultInjection::ScopedArm arm(NXIM_OP_CLIENT_GROUP_LIST, 7001);
        Run run(requestFor(NXInstallManager::GET_CLIENT_CONFIG, {entry("c50")}));
        EXPECT_EQ(run.processor->GetAllClientGroups(), 0x40001d0u);
    }
}

TEST_F(ClientDriverOperationsTest, DefaultXMLReturnsTheCompletedRequestItself)
{
    Run run(requestFor(NXInstallManager::GET_DEFAULT_XML, {}));
    EXPECT_TRUE(run.processor->CreateXMLWithDefaultValues());
    // The same object, not a copy, which is the case the destructor of Run has to tell apart.
    EXPECT_EQ(run.processor->GetResponseData(), run.request.get());
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
}

// ==== Virtual-client uninstall follow-up ==============================================

TEST_F(ClientDriverOperationsTest, VirtualClientWithoutPhysicalMachinesIsUninstalledInTheSameRun)
{
    struct Case {
        const char* what;
        int operation;
        bool secondPhysical; // the virtual client runs on a second machine
        // Entries expected after the run. The request starts with one, so 2 means that the
        // follow-up added an entry for the virtual client.
        std::size_t entries;
    };
    const Case cases[] = {
        {"last physical machine gone", NXInstallManager::UNINSTALL_PACKAGES, false, 2},
        {"one physical machine left", NXInstallManager::UNINSTALL_PACKAGES, true, 1},
        {"package de-configuration", NXInstallManager::DECONFIGURE_PACKAGES, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_VMToPMMap");
        exec("DELETE FROM APP_ClientProp");
        exec("DELETE FROM kelInstalledPackages");
        exec("DELETE FROM APP_ClientCertificate");
        exec("DELETE FROM APP_Client WHERE id IN (60, 61, 70)");
        addClient(60, "p60");
        addClient(61, "p61");
        addClient(70, "v70");
        // These properties mark client 70 as virtual and name 60 as its current machine. With only
        // 60 mapped, no machine is left after the uninstall and the count becomes 2; with 61
        // mapped as well, one remains and the count stays 1.
        exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (70, 'Virtual Client', '1'), "
             "(70, 'Current Physical Node', '60')");
        exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (70, 60)");
        if (c.secondPhysical)
            exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (70, 61)");

        Run run(requestFor(c.operation, {entry("v70")}));
        EXPECT_TRUE(run.processor->UnInstallClients());
        ASSERT_EQ(run.entries().size(), c.entries);
        // The follow-up extends the request's own list during the run, so request and response
        // must have grown to the same size.
        CNMessageList* requestEntries = run.request->getlistobject(ClientSetup::clients, false);
        ASSERT_EQ(requestEntries->size(), c.entries);
        if (c.entries == 2) {
            // The added entry carries its own operation type, which differs from the package
            // uninstall that the request as a whole asks for.
            EXPECT_EQ((*requestEntries)[1].getint64(ClientsComposition::clientOperationType),
                      NXInstallManager::UNINSTALL_CLIENT);
            EXPECT_EQ(run.entryCode(1), 0);
            // An uninstalled client keeps its row and is marked as deleted, so the test reads the
            // flag and does not look for a missing row.
            EXPECT_EQ(scalar("SELECT deleted FROM APP_Client WHERE id = 70"), 1);
        } else {
            EXPECT_EQ(scalar("SELECT deleted FROM APP_Client WHERE id = 70"), 0);
        }
    }
}

TEST_F(ClientDriverOperationsTest, FailedMapLookupFailsTheUninstallEntry)
{
    addClient(60, "p60");
    addClient(70, "v70");
    exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (70, 'Virtual Client', '1'), "
         "(70, 'Current Physical Node', '60')");
    exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (70, 60)");
    Run run(requestFor(NXInstallManager::UNINSTALL_PACKAGES, {entry("v70")}));
    NXInstallManagerClientProcessor& processor = *run.processor;
    // The follow-up's own lookup is the query after the de-configuration's;
    // a database that fails it fails the entry, which is rolled back.
    processor.GetCache().SetClientOperation(NXInstallManager::UNINSTALL_PACKAGES);
    // The follow-up methods are called directly here, without an entry point, so the test sets the
    // cache values they work from by hand.
    processor.GetCache().SetVirtualFlagInDB(true);
    processor.GetCache().SetClientId(70);
    std::vector<int> ids;
    {
        // The fault ends with this block, so that the calls further down reach a working database.
        NxFaultInjection::ScopedArm arm(NXDB_OP_QUERY, 7001);
        EXPECT_FALSE(processor.GetVirtualAndAssociatedClientToUninstall(ids));
    }
    EXPECT_TRUE(ids.empty());
    // An id mapped but missing from the client table fails without a text.
    ids = {99};
    EXPECT_FALSE(processor.CreateXMLForClientUninstall(ids));
    // The Hubnode's own client is never uninstalled automatically.
    processor.GetCache().SetClientId(2);
    // With the map empty and the virtual flag still set, client 2 looks like a virtual client
    // without machines. Its being the Hubnode's own is then what keeps the follow-up from adding
    // an entry.
    exec("DELETE FROM APP_VMToPMMap");
    const std::size_t before = run.request->getlistobject(ClientSetup::clients, false)->size();
    // Having nothing to do counts as success, so the result is true and the list keeps its size.
    EXPECT_TRUE(processor.DeConfigVirtualAndAssociatedClientsIfRequired());
    EXPECT_EQ(run.request->getlistobject(ClientSetup::clients, false)->size(), before);
}

// ==== Certificates and audit ==========================================================

TEST_F(ClientDriverOperationsTest, RevocationFollowsOnlyACommittedEntry)
{
    // An installer's install request with the built-in certificate: after the
    // entry's operation succeeds, the client's older certificates are revoked
    // once the entry has committed.
    struct Case {
        const char* what;
        const char* fault; // armed for the entry's commit, or null
        // Certificates expected to be revoked: both of those from addClient, or none when the
        // commit fails.
        long long revoked;
    };
    const Case cases[] = {{"committed", nullptr, 2}, {"commit fails", NXDB_OP_COMMIT_TRAN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM kelInstalledPackages");
        exec("DELETE FROM APP_ClientCertificate");
        exec("DELETE FROM APP_CRLExport");
        exec("DELETE FROM APP_Client WHERE id = 50");
        addClient(50, "c50");
        auto request = requestFor(NXInstallManager::INSTALL_CLIENT, {entry("c50")},
                                  "remoteClient=\"1\" requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_BUILTIN_CERT) +
                                      "\"");
        // requestFor writes requestType 0, so the type is replaced here, before the request is
        // moved into Run.
        request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
        Run run(std::move(request));
        NXInstallManagerClientProcessor& processor = *run.processor;
        // ProcessClientRequest is called directly below, so the test does the validation itself.
        // It comes before the fault is armed, which leaves the fault for the entry's own commit.
        ASSERT_TRUE(processor.InitializeAndValidateXML());
        // Held by pointer because only one case arms a fault. It is released at the end of each
        // pass, so it cannot reach the next case.
        std::unique_ptr<NxFaultInjection::ScopedArm> arm;
        if (c.fault)
            arm = std::make_unique<NxFaultInjection::ScopedArm>(c.fault, 7001);
        // The install requirements stand in for the install: the driver's
        // revocation depends on the request, not on the operation.
        EXPECT_EQ(processor.ProcessClientRequest(&NXInstallManagerClient::CheckClientInstallRequirements,
                                                 "CheckClientInstallRequirements", nullptr),
                  c.fault == nullptr);
        EXPECT_EQ(count("APP_ClientCertificate WHERE clientId = 50 AND revoked = 1"), c.revoked);
        // One export covers both revoked certificates, and a failed commit leads to none.
        EXPECT_EQ(count("APP_CRLExport"), c.revoked ? 1 : 0);
    }
}

TEST_F(ClientDriverOperationsTest, FailedInstallKeepsItsFailureAuditAfterTheRollback)
{
    const int user = createUser("installer", "inst-pw-9");
    // The user holds the install right on Hubnode 2, so that the failure checked below comes from
    // the operation and not from a missing permission.
    grant(user, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_HUBNODE, 2);
    addClient(50, "c50");
    // Taken after the user and the grant are set up, so that audit records from those steps, if
    // there are any, do not count.
    const long long before = count("EV_GuiAudit");
    // The extra text closes the start tag and opens a user element, whose own closing bracket is
    // left to the request helper. This makes the new user the requester.
    Run run(requestFor(NXInstallManager::INSTALL_CLIENT, {entry("c50")},
                       "><user userId=\"" + std::to_string(user) + "\"/"));
    EXPECT_FALSE(run.processor->InstallClients());
    EXPECT_EQ(run.entryCode(0), static_cast<long long>(NX_MSG_OPERATION_FAILED));
    // The install's failure (not its success) is audited.
    EXPECT_EQ(count("EV_GuiAudit"), before + 1);
    // Together with the total above, this shows that the one added record is the failure's.
    EXPECT_EQ(count("EV_GuiAudit WHERE operationId = 1409286480"), 1);
    EXPECT_EQ(count("APP_ClientCertificate WHERE revoked = 1"), 0);
}

} // namespace
