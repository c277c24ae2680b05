// Operations that the processor answers directly, without validating the
// request or running the per-client driver: where a new client must
// register, the auto-registration status of a client, the kept response of
// a saved request, and the check of virtual-machine clients.
#include <string>

#include "application/NXInstallMgrServerInfo.h"
#include "foundation/NXInstallXmlUtils.h"
#include "include/NXInstallManagerInternal.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/message/NxEntitiesMessages.h"

using NXInstallManager::ClientSetup;

namespace {

// The first entry's clientEntity clientName: false when any record on the
// way, or the name itself, is absent (an empty name is present).
bool firstClientName(ClientSetup* request, std::string& name)
{
    NxEntities::ClientEntity* entity = XmlUtils::GetClientEntity(XmlUtils::GetClientComposition(request, 0));
    if (!entity || !entity->isSet(NxEntities::ClientEntity::clientName))
        return false;
    name = entity->getstring(NxEntities::ClientEntity::clientName);
    return true;
}

} // namespace

bool NXInstallManagerClientProcessor::GetAutoRegisterClientInfo()
{
    std::string name;
    if (!firstClientName(m_pRequest, name) || name.empty()) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Client name is not set");
        return false;
    }
    // A remote peer gets the target's login account, and has its client's
    // decision kept, only when it presented a valid authcode or logged in;
    // an account taken from an installer's login goes only to that account.
    unsigned long target = 0;
    return GetAutoRegisterInfo(m_pResponse, target, false, name.c_str(), m_pDBTran,
                               NXAutoRegRequesterOf(m_pRequest, m_cache));
}

bool NXInstallManagerClientProcessor::UpdateClientAutoRegStatus()
{
    std::string name;
    bool ok = false;
    if (firstClientName(m_pRequest, name))
        ok = UpdateClientAutoRegisterStatus(name.c_str(), NX_AUTOREG_FLAG_STATUS, m_pDBTran);
    else
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Client name is not set. Client autoreg status update is skipped");
    if (ok)
        SetGlobalError(0, "", 0);
    else
        responseError()->setint64(NXInstallManager::KELError::errorCode, -1);
    return ok;
}

bool NXInstallManagerClientProcessor::GetClientXMLResponse()
{
    int id = 0;
    if (XmlUtils::GetXMLRequestID(m_pRequest, id) != 0 || id == 0) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Invalid input XML request ID");
        m_pResponse->setint64(ClientSetup::xmlRequestId, 0);
        return false;
    }
    m_log.LogMessageV(__func__, NX_LOG_INFO, "Get XML response for [%d]", id);
    // A remote peer fetches a kept response with the token it was given when
    // the request was saved, unless it is a user with the install right.
    const std::string token = m_pRequest->getstring(ClientSetup::xmlRequestToken);
    const bool needsToken = m_pRequest->getOrigin() == CNMessageOrigin::RemotePeer &&
                            (!token.empty() || !IsRequesterAdmittedForClient(&m_cache, 0));
    NxKelXMLRequest store(m_pDBTran);
    std::string text;
    if (store.GetXMLResponseByID(id, text, needsToken ? &token : nullptr) != 0) {
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Unable to get XML response for ID [%d]", id);
        m_pResponse->setint64(ClientSetup::xmlRequestId, 0);
        return false;
    }
    if (text.empty()) {
        m_log.LogMessageV(__func__, NX_LOG_INFO, "XML response is not ready for ID [%d]", id);
        m_pResponse->setint64(ClientSetup::xmlRequestId, id);
        return true;
    }
    // The kept text is the service's own answer: it is read whatever its
    // size, and a large one waits for its turn in the memory budget.
    if (const int rc = NXReadKeptAnswer(text, *m_pResponse)) {
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to unserialize XML response for ID [%d] Error [%d]", id, rc);
        m_pResponse->setint64(ClientSetup::xmlRequestId, 0);
        return false;
    }
    // The response has been handed over whole: its record goes.
    if (store.DeleteXMLMessageByID(id) != 0)
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Unable to delete XML request with ID [%d]", id);
    return true;
}

bool NXInstallManagerClientProcessor::VerifyVMClientInfo()
{
    m_log.LogMessage(__func__, NX_LOG_INFO, "Verify VM clients info started");
    if (!IsRemoteRequesterUserWithRight(__func__))
        return false;
    std::string text;
    if (const int rc = m_pRequest->serialize(text)) {
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to serialize XML Error [%d]", rc);
        SetGlobalError(-1, "", 0);
        return false;
    }
    SetGlobalError(0, "", 0);
    if (NxInstallManagerDBReader(m_pDBTran).verifyVMClientsInDB(text) != 0) {
        m_log.LogMessage(__func__, NX_LOG_INFO, "Failed to verify VM clients");
        SetGlobalError(-1, "", 0);
        return false;
    }
    if (const int rc = m_pResponse->unserialize(text)) {
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to unserialize verified XML Error [%d]", rc);
        SetGlobalError(-1, "", 0);
        return false;
    }
    m_log.LogMessage(__func__, NX_LOG_INFO, "Verify VM clients info completed");
    return true;
}
