#pragma once
// The fixture of the tests of one application of a client entry: a request
// for client "web01" with package 1, the request cache on its entry as the
// client worker sets it, and a write transaction of the test's own that is
// rolled back at the end unless the test ended it.
#include <memory>
#include <string>

#include "foundation/NxInstallMgrCache.h"
#include "platform/db/DBtran.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXSecurityTestSupport.h"
#include "tests/support/NXWorkerCacheSupport.h"

// Its members are public: the tests' tables of cases reach the fixture
// through a reference to it.
class NXApplicationEntryTest : public NXSecurityTest {
public:
    void TearDown() override
    {
        if (m_tran && m_tran->isOpen())
            m_tran->rollbackTran();
        m_tran.reset();
        NXSecurityTest::TearDown();
    }

    // The request and the cache on its entry; called by SetUp once the
    // test's rows are in.
    void startEntry()
    {
        m_request = nxcachetest::request("operationType=\"0\" localeId=\"0\"", {{.name = "web01", .packages = {1}}});
        m_cache.SetClientSetup(m_request.get());
        nxcachetest::setEntryAsWorker(m_cache, {.requestType = 0, .osId = 0, .release = 0, .previousRelease = 0},
                                      nullptr);
    }

    // Opens the test's write transaction and gives it to the cache.
    DBtran* begin()
    {
        m_tran = std::make_unique<DBtran>();
        m_tran->setHint(DB_HINT_WRITE);
        EXPECT_EQ(m_tran->startTran(), 0);
        m_cache.SetDBTran(m_tran.get());
        return m_tran.get();
    }

    long long count(const std::string& sql) { return scalar("SELECT count(*) FROM " + sql); }

    NXCache m_cache;
    std::unique_ptr<NXInstallManager::ClientSetup> m_request;
    std::unique_ptr<DBtran> m_tran;
};
