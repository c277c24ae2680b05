#pragma once
// The application processor of one request entry inside a test's own write
// transaction, over the domain of an NXSecurityTest: the tests of the
// install and de-configuration drivers and of the common component
// information build their request, cache and processor through it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "support/NXSecurityTestSupport.h"

class NXApplicationRunTest : public NXSecurityTest {
public:
    void TearDown() override
    {
        NxFaultInjection::disarmAll();
        m_processor.reset();
        if (m_tran && m_tran->isOpen())
            m_tran->rollbackTran();
        m_tran.reset();
        NXSecurityTest::TearDown();
    }

protected:
    // Reads the request `xml` of the peer `origin` and starts a run of it:
    // any earlier processor and transaction are dropped, a new write
    // transaction is open and a new cache holds the request.
    void startRun(const std::string& xml, CNMessageOrigin origin = CNMessageOrigin::Internal)
    {
        m_request = std::make_unique<NXInstallManager::ClientSetup>();
        m_request->setOrigin(origin);
        std::string error;
        ASSERT_EQ(m_request->unserialize(xml, {}, &error), CN_CODEC_OK) << error << "\n" << xml;
        m_processor.reset();
        if (m_tran && m_tran->isOpen())
            m_tran->rollbackTran();
        m_tran = std::make_unique<DBtran>();
        m_tran->setHint(DB_HINT_WRITE);
        ASSERT_EQ(m_tran->startTran(), 0);
        m_cache = std::make_unique<NXCache>();
        m_cache->SetClientSetup(m_request.get());
    }

    std::unique_ptr<NXInstallManager::ClientSetup> m_request;
    std::unique_ptr<NXCache> m_cache;
    std::unique_ptr<DBtran> m_tran;
    std::unique_ptr<NXInstallManagerApplicationProcessor> m_processor;
};
