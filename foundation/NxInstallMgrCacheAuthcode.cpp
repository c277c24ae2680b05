// The request cache: the organization authcode, validated with the
// Hubnode's request handler for the organization and for one client.
#include "foundation/NxInstallMgrCache.h"

#include "foundation/NXInstallXmlUtils.h"
#include "platform/message/ApiMessages.h"
#include "platform/workflow/XMLHandler.h"

// ==== Organization authcode ==========================================================

void NXCache::ValidateOrganizationAuthcode(bool clientLevel)
{
    // A negative state means nothing has been asked yet; a state of zero or more is a kept answer.
    // A client-level call goes past a kept kAuthcodeValid to ask the narrower question, while
    // none, invalid or an earlier client-level result ends the call without a new request.
    if (m_nAuthcodeState >= 0 && !(clientLevel && m_nAuthcodeState == kAuthcodeValid))
        return;
    static constexpr const char* kFunction = "ValidateOrganizationAuthcode";
    NXKelLog log("");
    m_sAuthcode.clear();
    if (XmlUtils::GetOrganizationAuthcode(m_pClientSetup, m_sAuthcode) != 0 || m_sAuthcode.empty()) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "No authcode is set.");
        m_nAuthcodeState = kAuthcodeNone;
        return;
    }
    // Holds until the outcome is stored at the end, so an exception thrown in between leaves the
    // code marked invalid rather than unasked.
    m_nAuthcodeState = kAuthcodeInvalid;
    log.LogMessage(kFunction, NX_LOG_INFO,
                   clientLevel ? "Validating the organization authcode for the client"
                               : "Validating the organization authcode");
    // Gathers each exit into one flag: a failure to serialize, send or parse ends in the same
    // stored state as a real refusal, and is therefore not tried again by later calls at this
    // level.
    const bool valid = [&] {
        Api::ValidateCompanyAuthCodeReq request;
        request.setstring(Api::ValidateCompanyAuthCodeReq::authcode, m_sAuthcode);
        if (clientLevel) {
            request.getObjectAccessor<NxEntities::ClientEntity>(Api::ValidateCompanyAuthCodeReq::client, true)
                ->setint64(NxEntities::ClientEntity::clientId, static_cast<long long>(m_nClientId));
            log.LogMessageV(kFunction, NX_LOG_INFO, "Set client id [%d] for ValidateCompanyAuthCodeReq.",
                            static_cast<int>(m_nClientId));
        }
        request.setXmlWriteFlag(true);
        std::string xml;
        if (int rc = request.serialize(xml); rc != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to serialize ValidateCompanyAuthCodeReq, error code: [%d]",
                            rc);
            return false;
        }
        std::string errorText, extra;
        // The string xml carries the request in and the response out; the unserialize call below
        // reads what the handler left in it.
        if (XMLHandler().handleXMLReq(GetUserID(false), request.getTagID(), xml, errorText, extra, 0) != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to validate the authcode with the request handler: %s",
                            errorText.c_str());
            return false;
        }
        Api::ValidateCompanyAuthCodeResp response;
        if (response.unserialize(xml) != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Failed to unserialize ValidateCompanyAuthCodeResp response XML. Response string [%s]",
                            xml.c_str());
            return false;
        }
        log.LogMessageV(kFunction, NX_LOG_INFO, "Received ValidateCompanyAuthCodeResp response XML: [%s]", xml.c_str());
        const auto* error = response.getObjectAccessor(Api::ValidateCompanyAuthCodeResp::error);
        // A response without an error element also gives code 0, so the next test has to check the
        // pointer as well: a missing element counts as failure, not success.
        const long long code = error ? error->getint64(Api::Error::errorCode) : 0;
        if (!error || code != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Failed to validate authcode response XML contains error code: [%d]",
                            static_cast<int>(code));
            return false;
        }
        if (!response.isSet(Api::ValidateCompanyAuthCodeResp::isValid) ||
            response.getint64(Api::ValidateCompanyAuthCodeResp::isValid) == 0) {
            log.LogMessage(kFunction, NX_LOG_INFO, "AuthCode in request XML is not valid");
            return false;
        }
        return true;
    }();
    // Each level has its own pair of results, which lets a later call tell an answer for the
    // organization from one for a client.
    if (clientLevel)
        m_nAuthcodeState = valid ? kAuthcodeValidForClient : kAuthcodeInvalidForClient;
    else
        m_nAuthcodeState = valid ? kAuthcodeValid : kAuthcodeInvalid;
    log.LogMessageV(kFunction, NX_LOG_INFO, "Successfully validated authcode [%d]", m_nAuthcodeState);
}

// Validation is called here because it fills m_sAuthcode. The text is returned even when the code
// was refused, so a non-empty result does not mean a valid code.
std::string NXCache::GetAuthCode()
{
    ValidateOrganizationAuthcode(false);
    return m_sAuthcode;
}

bool NXCache::IsValidAuthcodeSet()
{
    ValidateOrganizationAuthcode(false);
    return m_nAuthcodeState >= kAuthcodeValid;
}

// The exact comparison keeps two cases out: no authcode set, and a code refused only for the
// client.
bool NXCache::IsInvalidAuthcodeSet()
{
    ValidateOrganizationAuthcode(false);
    return m_nAuthcodeState == kAuthcodeInvalid;
}

// The first call settles the organization's answer. The second sends a client request only if that
// answer is kAuthcodeValid; after none or invalid it returns at its guard and the result is false.
bool NXCache::IsValidClientAuthcodeSet()
{
    ValidateOrganizationAuthcode(false);
    ValidateOrganizationAuthcode(true);
    return m_nAuthcodeState == kAuthcodeValidForClient;
}

// On success the cache stays switched to clientId, and later calls work on that client. On failure
// the earlier id and state come back. For example, with client 5 validated and 7 tested, the state
// drops to kAuthcodeValid, 7 is asked about, and a refusal restores 5 with its result.
bool NXCache::TestClientAuthCodeStatus(unsigned long clientId)
{
    const int state = m_nAuthcodeState;
    const unsigned long previousClient = m_nClientId;
    m_nClientId = clientId;
    // An answer for another client does not answer for this one.
    if (m_nAuthcodeState == kAuthcodeInvalidForClient || m_nAuthcodeState == kAuthcodeValidForClient)
        m_nAuthcodeState = kAuthcodeValid;
    ValidateOrganizationAuthcode(true);
    if (m_nAuthcodeState == kAuthcodeValidForClient)
        return true;
    m_nClientId = previousClient;
    m_nAuthcodeState = state;
    return false;
}
