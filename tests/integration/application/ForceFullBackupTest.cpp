// Forcing the next backup of an agent's subclients to be full, on the
// application-manager object model of a real domain database.
#include "application/NXInstallMgrJobs.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXApplicationType.h"
#include "support/NXDomainRowsSupport.h"

namespace {

constexpr unsigned long kFS = 33;

class ForceFullBackupTest : public NXDomainRowsTest {
protected:
    void SetUp() override
    {
        NXDomainRowsTest::SetUp();
        addClient(5, "web01");
        exec("INSERT INTO APP_StxType (type, name) VALUES (33, 'File System'), (1, 'Other')");
    }

    // A subclient of the agent on the client, backed up at `lastBackup`.
    unsigned long addSubclient(unsigned long clientId, unsigned long appType, const std::string& instance,
                               const std::string& subclient, long long lastBackup)
    {
        NXApplicationType agent(clientId, appType);
        agent.create(nullptr);
        ApplicationId appId(2, clientId, appType, instance, DefaultBackupSetName, subclient);
        EXPECT_EQ(appId.createApplicationId(nullptr), 0) << appId.getErrorString();
        unsigned long id = 0;
        EXPECT_EQ(appId.getAppId(id, nullptr), 0);
        exec("UPDATE APP_Subclient SET lastBackupTime = " + std::to_string(lastBackup) +
             " WHERE id = " + std::to_string(id));
        return id;
    }

    long long lastBackup(unsigned long id)
    {
        return scalar("SELECT lastBackupTime FROM APP_Subclient WHERE id = " + std::to_string(id));
    }
};

TEST_F(ForceFullBackupTest, EverySubclientOfTheAgentLosesItsBackupTime)
{
    const unsigned long a = addSubclient(5, kFS, "inst1", "default", 1000);
    const unsigned long b = addSubclient(5, kFS, "inst2", "docs", 2000);
    const unsigned long other = addSubclient(5, 1, "inst1", "default", 3000);

    EXPECT_EQ(SetForceFullBackupForAgent(2, 5, kFS, nullptr), 0);
    EXPECT_EQ(lastBackup(a), 0);
    EXPECT_EQ(lastBackup(b), 0);
    EXPECT_EQ(lastBackup(other), 3000) << "another agent keeps its time";

    // An agent without subclients has nothing to change.
    EXPECT_EQ(SetForceFullBackupForAgent(2, 6, kFS, nullptr), 0);

    // Failures, each returned: the list, a subclient that cannot be
    // resolved (-1), a write that fails. Nothing is changed by them.
    exec("UPDATE APP_Subclient SET lastBackupTime = 5");
    struct Case {
        const char* operation;
        int result;
    } cases[] = {
        {NXAM_OP_CLIENT_APP_LIST, NXDB_E_BUSY},
        {NXAM_OP_APPLICATION_ID, -1},
        {NXAM_OP_SUBCLIENT, NXDB_E_BUSY},
    };
    for (const Case& c : cases) {
        NxFaultInjection::arm(c.operation, NXDB_E_BUSY);
        EXPECT_EQ(SetForceFullBackupForAgent(2, 5, kFS, nullptr), c.result) << c.operation;
        NxFaultInjection::disarmAll();
        EXPECT_EQ(lastBackup(a), 5) << c.operation;
    }
}

} // namespace
