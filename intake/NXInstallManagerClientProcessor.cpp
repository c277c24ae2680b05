// The request processor object: construction, the per-entry transactions and
// the processor's error text.
#include "intake/NXInstallManagerClientProcessor.h"

#include <new>

#include "client/NXInstallManagerClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"

using NXInstallManager::ClientSetup;

namespace {
// Transaction settings: read-only requests read without waiting for writers,
// the others take the write lock when they start.
constexpr unsigned int kReadIsolation = 4;
} // namespace

NXInstallManagerClientProcessor::NXInstallManagerClientProcessor(ClientSetup* request, DBtran* tran,
                                                                 std::string logName)
    : m_log(logName)
{
    m_cache.SetLogFileName(logName);
    m_cache.SetDBTran(tran);
    m_cache.SetClientSetup(request);
    m_pDBTran = tran;
    m_pCallerTran = tran;
    m_pRequest = request;
    m_pResponse = new ClientSetup();
    if (tran)
        m_log.LogMessage("NXInstallManagerClientProcessor", NX_LOG_INFO, "DB transaction is not started by KEL");
    InitializePrivate();
}

NXInstallManagerClientProcessor::NXInstallManagerClientProcessor() : m_log("")
{
    m_cache.SetLogFileName("");
    m_pResponse = new ClientSetup();
    InitializePrivate();
}

NXInstallManagerClientProcessor::~NXInstallManagerClientProcessor()
{
    // An operation that stopped midway (a failure, or an exception passing
    // through) may leave the entry's transaction open: its work is undone.
    dropOwnTransaction();
}

void NXInstallManagerClientProcessor::SetOperationType(NXInstallManager::KELOperationType type)
{
    m_cache.SetClientOperation(type);
}

ClientSetup* NXInstallManagerClientProcessor::GetResponseData()
{
    return m_pResponse;
}

bool NXInstallManagerClientProcessor::InitializePrivate()
{
    m_log.LogMessage("InitializePrivate", NX_LOG_DEBUG, "Client composition intialization started");
    m_bTranStarted = false;
    m_bInitialized = false;
    m_bClientNamesUpdated = false;
    CNMessageBase::Initialize();
    m_pResponse->setXmlWriteFlag(true);
    m_pResponse->getlistobject(ClientSetup::clients, true);
    ClearError();
    m_log.LogMessage("InitializePrivate", NX_LOG_DEBUG, "Client composition intialization succeeded");
    return true;
}

void NXInstallManagerClientProcessor::SetError(const char* function, const char* text)
{
    m_sError = text ? text : "";
    m_log.LogMessage(function, NX_LOG_ERROR, m_sError);
}

bool NXInstallManagerClientProcessor::StartTransaction()
{
    if (m_pDBTran)
        return true;
    if (NxFaultInjection::check(NXIM_OP_ALLOC_TRAN) == 0)
        m_ownTran.reset(new (std::nothrow) DBtran(false));
    if (!m_ownTran) {
        SetError("StartTransaction", "Memory allocation failed");
        return false;
    }
    if (m_cache.IsDBReadRequest())
        m_ownTran->setIsolationType(kReadIsolation);
    else
        m_ownTran->setHint(DB_HINT_WRITE);
    m_ownTran->setArithAbort(true);
    // Work on a transaction that never started would run in autocommit, outside
    // the entry's unit of work: such an entry does not go ahead.
    if (int rc = m_ownTran->startTran()) {
        m_log.LogMessageV("StartTransaction", NX_LOG_ERROR, "Failed to start DB transaction. Error [%s]",
                          m_ownTran->getErrorStr(rc));
        SetError("StartTransaction", "Failed to start DB transaction");
        m_ownTran.reset();
        return false;
    }
    m_pDBTran = m_ownTran.get();
    m_bTranStarted = true;
    m_cache.SetDBTran(m_pDBTran);
    return true;
}

bool NXInstallManagerClientProcessor::CompleteTransaction(bool commit, NXInstallManagerClient* client)
{
    if (!m_bTranStarted || !m_ownTran)
        return true;
    bool result = true;
    if (commit) {
        if (m_ownTran->commitTran(false) != 0) {
            m_log.LogMessage("CompleteTransaction", NX_LOG_ERROR, "Failed to commit DB transaction");
            result = false;
        } else {
            m_log.LogMessage("CompleteTransaction", NX_LOG_INFO, "DB transaction is committed");
            NxFaultInjection::pausePoint(NXIM_PAUSE_ENTRY_COMMITTED);
        }
    } else if (m_ownTran->rollbackTran() != 0) {
        m_log.LogMessage("CompleteTransaction", NX_LOG_ERROR, "Failed to roll back DB transaction");
        result = false;
    } else {
        m_log.LogMessage("CompleteTransaction", NX_LOG_ERROR, "Transaction rolled back");
    }
    // A failed commit or rollback leaves the transaction rolled back and
    // unusable: it is deleted like a completed one.
    m_ownTran.reset();
    m_pDBTran = nullptr;
    m_cache.SetDBTran(m_pCallerTran);
    if (client)
        client->resetDBTran();
    return result;
}

void NXInstallManagerClientProcessor::dropOwnTransaction()
{
    if (!m_ownTran)
        return;
    if (m_ownTran->isOpen() && m_ownTran->rollbackTran() != 0)
        m_log.LogMessage("~NXInstallManagerClientProcessor", NX_LOG_ERROR, "Failed to roll back DB transaction");
    m_ownTran.reset();
    m_pDBTran = m_pCallerTran;
    m_cache.SetDBTran(m_pCallerTran);
}
