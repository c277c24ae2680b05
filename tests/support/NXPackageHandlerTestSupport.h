#pragma once
// The fixture of the package-handler tests: one client entry of a request
// run through the application processor in the test's own write
// transaction, with the request cache set to that entry as the client worker
// sets it, and the reads the tests check the domain database and the log
// with.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "support/NXApplicationRunSupport.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXWorkerCacheSupport.h"

// How the cache sees the entry of a run.
struct NXPackageRunEntry {
    int operation = NXInstallManager::INSTALL_CLIENT;
    int requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
    int clientId = 5; // 0: a client not yet in the domain
    std::string clientName = "mx01";
    int release = 16;
    int previousRelease = 16;
    int upgradeFlags = 0;
    CNMessageOrigin origin = CNMessageOrigin::Internal;
    bool admitted = false; // a remote requester admitted for the entry's own client
};

class NXPackageHandlerTest : public NXApplicationRunTest {
public:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
    }

protected:
    // Starts a run of the request `xml` (its first entry), sets the cache to
    // that entry and builds its processor; with `initialize` the processor
    // also builds, orders, fills and validates the package objects. Log lines
    // are counted from here on.
    NXInstallManagerApplicationProcessor& startEntry(const std::string& xml, const NXPackageRunEntry& run,
                                                     bool initialize = true)
    {
        startRun(xml, run.origin);
        nxcachetest::setEntryAsWorker(*m_cache,
                                      {.operation = run.operation,
                                       .requestType = run.requestType,
                                       .clientId = run.clientId,
                                       .clientName = run.clientName,
                                       .release = run.release,
                                       .previousRelease = run.previousRelease,
                                       .upgradeFlags = run.upgradeFlags},
                                      m_tran.get());
        if (run.admitted)
            m_cache->SetRequesterAdmittedForClient();
        auto& entry = m_request->getlistobject(NXInstallManager::ClientSetup::clients, false)
                          ->item<NXInstallManager::ClientsComposition>(0);
        m_components = entry.getObjectAccessor<NXInstallManager::Components>(
            NXInstallManager::ClientsComposition::components, false);
        m_logStart = logLines().size();
        m_processor =
            std::make_unique<NXInstallManagerApplicationProcessor>(m_components, nullptr, m_cache.get(), m_tran.get());
        if (initialize) {
            EXPECT_TRUE(m_processor->InitializeAndValidateXML()) << m_processor->GetErrorString();
        }
        return *m_processor;
    }

    // The run's object of that class for the package (null when none).
    template <class Handler>
    Handler* handler(int packageId)
    {
        for (NXInstallManagerApplication* object : m_processor->GetApplicationObjects())
            if (object->GetComponentId() == packageId)
                return dynamic_cast<Handler*>(object);
        return nullptr;
    }

    // Commits the run's transaction when it is open.
    void commit()
    {
        if (m_tran && m_tran->isOpen()) {
            ASSERT_EQ(m_tran->commitTran(), 0);
        }
    }
    // A property of the client, and a global parameter ("<unset>" when there
    // is none).
    std::string property(const std::string& name, int clientId = 5)
    {
        NXDBRows rows;
        const int rc = NXDBQuery(m_tran.get(), "SELECT attrVal FROM APP_ClientProp WHERE clientId = ? AND attrName = ?",
                                 {DBValue(clientId), DBValue(name)}, &rows);
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << name;
        return rc == NXDB_OK ? rows[0][0].s : std::string("<unset>");
    }
    std::string globalParam(const std::string& name)
    {
        NXDBRows rows;
        const int rc =
            NXDBQuery(m_tran.get(), "SELECT value FROM APP_GlobalParam WHERE name = ?", {DBValue(name)}, &rows);
        return rc == NXDB_OK ? rows[0][0].s : std::string("<unset>");
    }
    // SQL inside the run's transaction.
    void sql(const std::string& text)
    {
        const int rc = NXDBQuery(m_tran.get(), text, {}, nullptr);
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << text << " [" << rc << "]";
    }
    long long count(const std::string& from)
    {
        NXDBRows rows;
        EXPECT_EQ(NXDBQuery(m_tran.get(), "SELECT count(*) FROM " + from, {}, &rows), NXDB_OK) << from;
        return rows.empty() ? -1 : rows[0][0].i;
    }
    // One value read inside the run's transaction ("" when no row).
    std::string value(const std::string& query)
    {
        NXDBRows rows;
        const int rc = NXDBQuery(m_tran.get(), query, {}, &rows);
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << query;
        if (rc != NXDB_OK || rows[0][0].type == DBValue::Null)
            return "";
        const DBValue& v = rows[0][0];
        return v.type == DBValue::Text ? v.s : std::to_string(v.i);
    }
    // Log lines with `text` written since the run started.
    long countNew(const std::string& text)
    {
        auto lines = logLines();
        long n = 0;
        for (std::size_t i = std::min(m_logStart, lines.size()); i < lines.size(); ++i)
            n += lines[i].find(text) != std::string::npos;
        return n;
    }
    long long clientError() { return nxcachetest::errorCode(*m_cache); }
    std::string clientErrorText()
    {
        return m_cache->GetClientError()->getstring(NXInstallManager::KELError::errorString);
    }
    // Arms the operation for the scope of the result; nothing when null.
    static std::unique_ptr<NxFaultInjection::ScopedArm> armed(const char* operation, int code)
    {
        return operation ? std::make_unique<NxFaultInjection::ScopedArm>(operation, code) : nullptr;
    }

    NXInstallManager::Components* m_components = nullptr;
    std::size_t m_logStart = 0;
};
