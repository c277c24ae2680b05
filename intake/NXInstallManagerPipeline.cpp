// The client-setup request pipeline on the Hubnode: a request is converted,
// sent back when its client belongs to another domain, pre-processed, and
// then saved for the background workers or dispatched on its operation type.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallNodeTexts.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NXRequestSemaphore.h"
#include "foundation/NXYLogin.h"
#include "foundation/NxInstallMgrCache.h"
#include "include/NXInstallManagerApi.h"
#include "include/NXInstallManagerInternal.h"
#include "intake/NXInstallManagerPreProcess.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/log/EvLocText.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXAnswerError.h"
#include "platform/net/NXTransportPassword.h"

using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;

namespace {

constexpr std::size_t kLocTextSize = 2048;
constexpr int kRegistrationDisabledDomain = 1;
constexpr int kRegistrationDisabled = -19;
constexpr const char* kRegistrationDisabledText = "Client registration to local Hubnodehost is disabled";

// Step R: the request itself is the answer.
int returnRequest(ClientSetup* request, CNMessageBase** response)
{
    if (!*response)
        *response = new ClientSetup();
    static_cast<ClientSetup&>(**response) = *request;
    return 0;
}

// An answer that carries only an error: the caller's response object when it
// gave one, else a new one.
int answerWithError(CNMessageBase** response, int result, const std::string& text, NXKelLog& log)
{
    if (!*response)
        *response = new ClientSetup();
    auto* error = (*response)->getObjectAccessor<KELError>(ClientSetup::error, true);
    error->setint64(KELError::errorCode, result);
    error->setstring(KELError::errorString, text);
    error->setint64(KELError::errorLevel, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    log.LogXML("ProcessClientSetupRequestOnHN", *response, NX_LOG_DEBUG, 3);
    return result;
}

// The answer to a saved request that was refused: its address has the most
// saved requests stored that a requester nothing identifies may have.
int refuseSaving(ClientSetup* request, CNMessageBase** response, const std::string& address, NXKelLog& log)
{
    const std::int64_t locale = request->getint64(ClientSetup::localeId);
    char text[kLocTextSize] = {};
    EvGetLocText(NX_MSG_SAVED_REQUESTS_PER_ADDRESS, text, sizeof text,
                 static_cast<unsigned long>(locale < 0 ? 0 : locale), address.c_str(),
                 static_cast<int>(NXMaxSavedRequestsPerAddress()));
    log.LogMessageV("ProcessClientSetupRequestOnHN", NX_LOG_ERROR,
                    "The request of %s was not saved: the address has the most saved requests stored", address.c_str());
    return answerWithError(response, static_cast<int>(NX_MSG_SAVED_REQUESTS_PER_ADDRESS), text, log);
}

// The answer to a request of a peer that nothing identified which could not
// be saved, or that no worker could take, while the Hubnode is busy: nothing
// of it ran, and the peer may send it again.
int answerBusy(ClientSetup* request, CNMessageBase** response, const std::string& address, NXKelLog& log)
{
    const std::int64_t locale = request->getint64(ClientSetup::localeId);
    char text[kLocTextSize] = {};
    EvGetLocText(NX_MSG_HUBNODE_BUSY, text, sizeof text, static_cast<unsigned long>(locale < 0 ? 0 : locale));
    log.LogMessageV("ProcessClientSetupRequestOnHN", NX_LOG_ERROR,
                    "The request of %s is answered busy and not run: it could not be saved or taken", address.c_str());
    return answerWithError(response, static_cast<int>(NX_MSG_HUBNODE_BUSY), text, log);
}

// Step E: an answer that carries only the error of a failed pre-processing.
int returnError(ClientSetup* request, CNMessageBase** response, int result, const std::string& errorText, NXKelLog& log)
{
    std::int64_t locale = request->getint64(ClientSetup::localeId);
    std::string text;
    if (result == NX_PREPROCESS_LOCAL_REGISTRATION_DISABLED) {
        text = kRegistrationDisabledText;
        UpdateAutoRegisterClientInfo(kRegistrationDisabledDomain, request);
        result = kRegistrationDisabled;
    } else if (result == static_cast<int>(0x4000288) && !errorText.empty()) {
        text = errorText;
    } else {
        char buffer[kLocTextSize] = {};
        EvGetLocText(static_cast<unsigned long>(result), buffer, sizeof buffer,
                     static_cast<unsigned long>(locale < 0 ? 0 : locale), errorText.c_str());
        text = buffer;
    }
    return answerWithError(response, result, text, log);
}

// The answer to a request whose client entry names its client by the id of
// one recorded client and the name of another: the request is refused as a
// whole before anything of it runs.
int refuseNameClash(ClientSetup* request, CNMessageBase** response, const NXIMEntityNameClash& clash, NXKelLog& log)
{
    const std::int64_t locale = request->getint64(ClientSetup::localeId);
    char buffer[kLocTextSize] = {};
    EvGetLocText(NX_MSG_CLIENT_ID_NAME_CLASH, buffer, sizeof buffer,
                 static_cast<unsigned long>(locale < 0 ? 0 : locale), clash.clientId, clash.recordedName.c_str(),
                 clash.statedName.c_str());
    return answerWithError(response, static_cast<int>(NX_MSG_CLIENT_ID_NAME_CLASH), buffer, log);
}

// Marks a client entry as refused by the request's admission: its worker
// answers with `id` and the two texts (where, why) before it looks at
// anything else of the entry.
void refuseEntry(CNMessageBase& entry, unsigned long id, const std::string& where, const std::string& why)
{
    auto* error = entry.getObjectAccessor<KELError>(NXInstallManager::ClientsComposition::error, true);
    // The first refusal stands; an error the request itself carried does not.
    if (const auto code = static_cast<unsigned long>(error->getint64(KELError::errorCode));
        code == NX_MSG_SECRET_NOT_ADMITTED || code == NX_MSG_TEXT_NOT_VALID)
        return;
    error->setint64(KELError::errorCode, static_cast<std::int64_t>(id));
    error->setint64(KELError::errorLevel, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    error->setstring(KELError::errorString, where + "\n" + why);
}

// The secrets of the request, admitted once before anything of it runs or
// is kept: transport forms become stored forms; a value that is neither
// (plain text, a stored form of another domain) is wiped and refuses its
// client entry, or the whole request when it lies outside every entry. A
// refused entry carries the refusal in its error, which its worker answers
// with before it looks at anything else of the entry. 0 to go on, else the
// request's answer has been made.
int admitSecrets(ClientSetup* request, CNMessageBase** response, NXKelLog& log)
{
    static constexpr const char* kFunction = "ProcessClientSetupRequestOnHN";
    std::vector<NXSecretRefusal> refused;
    std::string why;
    if (!NXTransportPassword::AdmitSecrets(*request, refused, why)) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "The request is refused: %s", why.c_str());
        return answerWithError(response, -1, why, log);
    }
    const std::int64_t locale = request->getint64(ClientSetup::localeId);
    CNMessageList* entries = request->getlistobject(ClientSetup::clients, false);
    for (const NXSecretRefusal& refusal : refused) {
        const std::string where = refusal.node + "/@" + refusal.attribute;
        log.LogMessageV(kFunction, NX_LOG_ERROR, "The secret %s %s", where.c_str(), NXSecretFaultText(refusal.fault));
        const bool inEntry = refusal.listField == ClientSetup::clients.fieldId && entries != nullptr &&
                             refusal.index < entries->size() && refusal.fault != NXSecretFault::NotPlaced;
        if (!inEntry) {
            char text[kLocTextSize] = {};
            EvGetLocText(NX_MSG_SECRET_NOT_ADMITTED, text, sizeof text,
                         static_cast<unsigned long>(locale < 0 ? 0 : locale), where.c_str(),
                         NXSecretFaultText(refusal.fault));
            return answerWithError(response, static_cast<int>(NX_MSG_SECRET_NOT_ADMITTED), text, log);
        }
        refuseEntry((*entries)[refusal.index], NX_MSG_SECRET_NOT_ADMITTED, where, NXSecretFaultText(refusal.fault));
    }
    // The texts of each entry's package nodes are bounded, and its paths,
    // account names and URLs hold no control character.
    if (entries != nullptr)
        for (CNMessageBase& entry : *entries) {
            const CNMessageBase* components =
                std::as_const(entry).getObjectAccessor(NXInstallManager::ClientsComposition::components);
            if (components == nullptr)
                continue;
            std::vector<NXNodeTextFault> faults;
            NXCheckNodeTexts(*components, "clients/components", faults);
            for (const NXNodeTextFault& fault : faults)
                log.LogMessageV(kFunction, NX_LOG_ERROR, "The value of %s %s", fault.where.c_str(), fault.why.c_str());
            if (!faults.empty())
                refuseEntry(entry, NX_MSG_TEXT_NOT_VALID, faults.front().where, faults.front().why);
        }
    return 0;
}

// Hands on the password of the request's login account (written there from
// this Hubnode's registration data) in transport form. False when there is
// none in a stored form of this Hubnode.
bool handOnRegistrationAccount(ClientSetup& request)
{
    using NXInstallManager::ClientAuthentication;
    auto* authentication = XmlUtils::GetClientAuthentication(&request);
    auto* account =
        authentication
            ? authentication->getObjectAccessor<Common::UserPassword>(ClientAuthentication::userAccount, false)
            : nullptr;
    return account && account->isSet(Common::UserPassword::password) &&
           NXTransportPassword::HandOn(account->getpstringobjectByRef(Common::UserPassword::password).str());
}

bool isAutoRegToAnotherHN(ClientSetup* request, bool& localRegistrationDisabled, bool& accountPasswordWritten)
{
    static constexpr const char* kFunction = "isAutoRegToAnotherHN";
    NXKelLog log("");
    std::string clientName;
    if (XmlUtils::GetClientName(request, 0, clientName) != 0 || clientName.empty()) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Skip auto register client check as client name is missing");
        return false;
    }
    NXCache cache;
    cache.SetClientSetup(request);
    if (!cache.IsInstallRequestByInstaller()) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Skip auto register client check for non-install requests");
        return false;
    }
    if (!cache.GetBasePackageIncluded()) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Skip auto register client check for non-base install requests");
        return false;
    }
    if (cache.GetUpgradeMode()) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Skip auto register client check for upgrade/update requests");
        return false;
    }
    // The request goes back filled with the target's login account only to
    // a requester that presented a valid authcode or logged in; a remote
    // peer's unproven request gets the target without it.
    DBtran tran(false);
    unsigned long target = 0;
    bool written = false;
    if (GetAutoRegisterInfo(request, target, true, clientName.c_str(), &tran, NXAutoRegRequesterOf(request, cache),
                            &written) &&
        target > NX_LOCAL_ORBIS_ID) {
        accountPasswordWritten = written;
        log.LogMessageV(kFunction, NX_LOG_INFO, "Client [%s] will be registered to a different OB [%d]",
                        clientName.c_str(), static_cast<int>(target));
        return true;
    }
    localRegistrationDisabled = target == kRegistrationDisabledDomain;
    log.LogMessageV(kFunction, NX_LOG_DEBUG, "Destination OB [%d] is returned for Client [%s]",
                    static_cast<int>(target), clientName.c_str());
    return false;
}

// The conversion of MassageClientSetupRequest: 0 (the request is the
// converted one), -10 (the request is unchanged), or
// NXIM_E_ENTITY_NAME_CLASH when a client entry names two recorded clients
// (`clash` says which; the request is unchanged).
int massageRequest(ClientSetup* request, NXIMEntityNameClash& clash)
{
    static constexpr const char* kFunction = "MassageClientSetupRequest";
    NXKelLog log("");
    if (log.LogXML(kFunction, request, NX_LOG_DEBUG_FINE, 3) != 0) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to process request due to invalid XML format");
        return -10;
    }
    std::string text;
    if (const int rc = request->serialize(text); rc != CN_CODEC_OK) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to serialize XML, check XML format error [%d]\n", rc);
        return -10;
    }
    // Every record read back keeps the request's origin: a remote peer's
    // request stays a remote peer's.
    ClientSetup parsed;
    parsed.setOrigin(request->getOrigin());
    if (const int rc = parsed.unserialize(text); rc != CN_CODEC_OK) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to unserialize XML Error [%d]\n", rc);
        return -10;
    }
    if (log.LogXML(kFunction, &parsed, NX_LOG_INFO, 1) != 0) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to process request due to invalid XML format");
        return -10;
    }
    // Entities named only by id get their recorded names, so that the
    // identity and trust checks of the entries see the client the id names.
    // A failed conversion leaves the text as it was and the request goes on
    // with the names it states; an entry that names two clients does not.
    if (const int rc = NxInstallManagerDBReader(nullptr).ConvertEntityIdToName1(text, &clash); rc != 0) {
        if (rc == NXIM_E_ENTITY_NAME_CLASH) {
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Client id [%lld] is recorded for client [%s], but the entry names client [%s]",
                            clash.clientId, clash.recordedName.c_str(), clash.statedName.c_str());
            return rc;
        }
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to convert Id to Name with Error [%d]", rc);
    }
    ClientSetup converted;
    converted.setOrigin(request->getOrigin());
    if (const int rc = converted.unserialize(text); rc != CN_CODEC_OK) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to unserialize XML Error [%d]\n", rc);
        return -10;
    }
    *request = std::move(converted);
    return 0;
}

} // namespace

extern "C" NX_EXPORT int MassageClientSetupRequest(void** requestPointer)
{
    if (!requestPointer || !*requestPointer)
        return -10;
    NXIMEntityNameClash clash;
    return massageRequest(static_cast<ClientSetup*>(*requestPointer), clash) == 0 ? 0 : -10;
}

NXAutoRegRequester NXAutoRegRequesterOf(ClientSetup* request, NXCache& cache)
{
    NXAutoRegRequester requester;
    requester.admitted =
        request->getOrigin() != CNMessageOrigin::RemotePeer || cache.IsValidAuthcodeSet() || cache.GetUserID(false) > 0;
    requester.loggedInAccount = [request, &cache]() {
        std::string account, password;
        if (cache.GetUserID(false) <= 0 || cache.IsPushJob() ||
            XmlUtils::GetUserAccountToLogin(request, account, password) != 0)
            account.clear();
        return account;
    };
    return requester;
}

std::string NXDomainChangeLine(const std::string& peer, ClientSetup* request, ClientSetup* answer)
{
    using NXInstallManager::ClientsComposition;
    if (!request || !answer)
        return {};
    NXInstallManager::KELOperationType operation{};
    if (XmlUtils::GetOperationType(request, operation) != 0)
        return {};
    const char* what = nullptr;
    switch (operation) {
    case NXInstallManager::INSTALL_CLIENT:
    case NXInstallManager::BULK_INSTALL_CLIENTS:
        what = "install or registration";
        break;
    case NXInstallManager::MODIFY_CLIENT:
    case NXInstallManager::MODIFY_CLIENT_OS:
        what = "change of a client";
        break;
    case NXInstallManager::UNINSTALL_PACKAGES:
    case NXInstallManager::UNINSTALL_CLIENT:
        what = "uninstall";
        break;
    default:
        return {};
    }
    if (NXAnswerErrorOf(*answer, ClientSetup::error).failed)
        return {};
    std::string clients;
    std::size_t named = 0, more = 0;
    bool changed = false;
    for (std::uint64_t index = 0;; ++index) {
        ClientsComposition* entry = XmlUtils::GetClientComposition(answer, index);
        if (!entry)
            break;
        const NXAnswerError error = NXAnswerErrorOf(*entry, ClientsComposition::error);
        changed = changed || !error.failed;
        if (named == kNXDomainChangeLineClients) {
            ++more;
            continue;
        }
        std::string name;
        XmlUtils::GetClientName(entry, name);
        if (name.size() > kNXDomainChangeLineNameBytes)
            name = name.substr(0, kNXDomainChangeLineNameBytes) + "...";
        clients += std::string(named++ > 0 ? ", " : "") + "[" + name + "] " +
                   (error.failed ? "failed " + NXAnswerCodeText(error.code) : std::string("succeeded"));
    }
    if (!changed)
        return {};
    if (more > 0)
        clients += " and " + std::to_string(more) + " more";
    return "Domain changed by " + peer + ", a peer with no checked identity: operation " +
           std::to_string(static_cast<int>(operation)) + " (" + what + "), clients " + clients;
}

bool NXPushAddressFor(const NXRequestPeer& peer, std::string& pushAddress)
{
    pushAddress = peer.pushOnlyToPeer ? peer.address : std::string();
    return !peer.pushOnlyToPeer || !peer.address.empty();
}

extern "C" NX_EXPORT int ProcessClientSetupRequestOnHN(void* requestObject, CNMessageBase** response)
{
    // A caller that pushes nothing: what the processing says of pushes is
    // not needed.
    NXRequestPeer peer;
    return NXProcessClientSetupRequest(requestObject, response, peer);
}

namespace {

constexpr const char* kPipelineFunction = "ProcessClientSetupRequestOnHN";

// The request that NXPrepareClientSetupRequest let go on last on this
// thread, until NXRunPreparedClientSetupRequest takes it, and the target
// domain whose auto-registration row its run writes first (0: none).
thread_local const ClientSetup* t_preparedRequest = nullptr;
thread_local int t_preparedTarget = 0;

// The pipeline up to the saving or dispatch of the request: its secrets
// admitted, entities named by id given their recorded names, a client of
// another Hubnode sent back, and the pre-processing (the request's user, and
// the site's "preProcess" workflow, which it waits for). True when the
// request goes on; false when `*response` holds its answer and `result` the
// pipeline's result.
// A request that goes on with this Hubnode as its target domain keeps that
// target in its client's auto-registration row. Without `deferredTarget` the
// row is written here; with it, the target is left there for the rest of the
// pipeline to write in the caller's transaction, so that a request that fails
// inside it leaves the row as it was.
bool prepareRequest(ClientSetup* request, CNMessageBase** response, NXRequestPeer& peer, NXKelLog& log, int& result,
                    int* deferredTarget = nullptr)
{
    static constexpr const char* kFunction = kPipelineFunction;
    result = 0;
    // Until the processing admits a remote peer for the client it names, an
    // answer goes back only to the peer: a refusal never reaches the client.
    peer.pushOnlyToPeer = request->getOrigin() == CNMessageOrigin::RemotePeer;
    if (const int rc = admitSecrets(request, response, log); rc != 0) {
        result = rc;
        return false;
    }

    NXIMEntityNameClash clash;
    if (const int rc = massageRequest(request, clash); rc == NXIM_E_ENTITY_NAME_CLASH) {
        result = refuseNameClash(request, response, clash, log);
        return false;
    } else if (rc != 0) {
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "Failed with XML Error [%d]", rc);
    }

    bool localRegistrationDisabled = false;
    bool accountPasswordWritten = false;
    if (isAutoRegToAnotherHN(request, localRegistrationDisabled, accountPasswordWritten)) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "It is a request to different HN");
        // The target's login account is for the other Hubnode, which cannot
        // read this one's stored form: it goes back in transport form when
        // the answer goes straight back over a confidential session, and
        // the installer hands it on to the target. Only the password that
        // this Hubnode's registration data wrote is handed on so; a login the
        // installer put into its request stays as it came.
        if (accountPasswordWritten && peer.confidential && request->getOrigin() != CNMessageOrigin::Internal &&
            !XmlUtils::IsAsyncRequest(request) && handOnRegistrationAccount(*request))
            log.LogMessage(kFunction, NX_LOG_DEBUG, "The target's login account goes back in transport form");
        result = returnRequest(request, response);
        return false;
    }

    std::string xml;
    bool namesChanged = false;
    int targetDomain = 0;
    std::string errorText;
    if (const int rc =
            PreprocessRequestXML(request, localRegistrationDisabled, xml, namesChanged, targetDomain, errorText);
        rc != 0) {
        result = returnError(request, response, rc, errorText, log);
        return false;
    }

    {
        ClientSetup updated;
        updated.setOrigin(request->getOrigin());
        if (xml.empty() || updated.unserialize(xml) != CN_CODEC_OK) {
            log.LogMessage(kFunction, NX_LOG_DEBUG, "Install request is not updated");
        } else {
            *request = std::move(updated);
            log.LogMessage(kFunction, NX_LOG_DEBUG, "Install request is updated");
            if (namesChanged)
                XmlUtils::UpdateRequestFlags(request, NXInstallManager::REQUEST_FLAG_CLIENT_NAMES_UPDATED);
        }
    }

    if (targetDomain < 0) {
        log.LogMessageV(kFunction, NX_LOG_INFO, "Returning XML with different target HN [%d]", targetDomain);
        result = returnRequest(request, response);
        return false;
    }
    if (deferredTarget && targetDomain == NX_LOCAL_ORBIS_ID) {
        *deferredTarget = targetDomain;
        return true;
    }
    if (UpdateAutoRegisterClientInfo(targetDomain, request) && targetDomain != NX_LOCAL_ORBIS_ID) {
        log.LogMessageV(kFunction, NX_LOG_INFO, "Returning XML with different target HN [%d]", targetDomain);
        result = returnRequest(request, response);
        return false;
    }
    return true;
}

// The rest of the pipeline, on a request that prepareRequest let go on: it
// is saved for the background workers, or dispatched. It is not
// pre-processed again. A target that prepareRequest left to it (not 0) is
// written into the client's auto-registration row first, in the caller's
// transaction when the thread has one open.
int runPreparedRequest(ClientSetup* request, CNMessageBase** response, NXRequestPeer& peer, NXKelLog& log,
                       int deferredTarget = 0)
{
    static constexpr const char* kFunction = kPipelineFunction;
    // The request's writes take its line's place in the writers' line, as
    // the request semaphore serves it: the local socket's, this process's
    // and identified peers' first (its pre-processing checked the login).
    NXDBWriterLineScope writes(NXRequestLineOf(*request) == NXRequestLine::First);
    // A failed write is logged there and does not stop the request, as when
    // prepareRequest writes the row itself.
    if (deferredTarget != 0)
        UpdateAutoRegisterClientInfo(deferredTarget, request);
    std::string fetchToken;
    bool unidentified = false;
    const int id = isXMLRequestSaved(request, &fetchToken, peer.address, &unidentified);
    if (id == NX_SAVED_REQUEST_REFUSED)
        return refuseSaving(request, response, peer.address, log);
    if (id == NX_SAVED_REQUEST_BUSY)
        return answerBusy(request, response, peer.address, log);
    if (id == NX_SAVED_REQUEST_UNCHECKED) {
        // Answered at once with its login's answer, as when it is not saved.
        std::string notChecked;
        NXLoginRequestScope::NotChecked(notChecked);
        return returnError(request, response, static_cast<int>(NX_MSG_NO_USER), notChecked, log);
    }
    if (id > 0) {
        log.LogMessageV(kFunction, NX_LOG_INFO, "The request has been saved in DB with ID [%d]", id);
        auto record = std::make_unique<structClientResponse>();
        record->id = id;
        record->origin = request->getOrigin();
        if (request->getOrigin() == CNMessageOrigin::RemotePeer)
            record->peerAddress = peer.address;
        record->unidentified = unidentified;
        if (request->serialize(record->xml) != CN_CODEC_OK)
            record->xml.clear();
        // The pool owns the record once it took it. When no worker can run
        // it, the record goes: the client is never told of a saved request
        // that nothing will process. The request of an identified peer, of
        // the local socket or of this process is run at once instead, as
        // one that could not be saved; that of a peer nothing identified is
        // answered busy, and nothing of it runs.
        if (NXQueueSavedRequest(record.get())) {
            record.release();
            request->setint64(ClientSetup::xmlRequestId, id);
            request->setstring(ClientSetup::xmlRequestToken, fetchToken);
            XmlUtils::ClearKELError(request);
            return returnRequest(request, response);
        }
        log.LogMessageV(kFunction, NX_LOG_ERROR, "No worker could take the saved request with ID [%d]", id);
        NxKelXMLRequest(nullptr).DeleteXMLMessageByID(id);
        if (unidentified)
            return answerBusy(request, response, peer.address, log);
    }

    ClientSetup* answer = static_cast<ClientSetup*>(*response);
    const int result = ProcessClientSetupRequestOnHNPrivate(request, answer, &peer);
    // The caller owns the response and the request apart: an operation that
    // answered with the request itself is answered with a copy.
    if (answer == request) {
        if (!*response)
            *response = new ClientSetup();
        static_cast<ClientSetup&>(**response) = *request;
        return result;
    }
    *response = answer;
    return result;
}

} // namespace

int NXProcessClientSetupRequest(void* requestObject, CNMessageBase** response, NXRequestPeer& peer)
{
    NXKelLog log("");
    if (!requestObject || !response)
        return -1;
    auto* request = static_cast<ClientSetup*>(requestObject);
    log.LogMessage(kPipelineFunction, NX_LOG_INFO, "Received a new request to process");
    // The request's login is checked once, whichever step asks first; an
    // account that the pre-processing workflow puts in gets its own check.
    NXLoginRequestScope requestLogins;
    // The local socket's requests (and this process's) write in the first
    // writers' line from the start; a remote peer's once it is identified.
    NXDBWriterLineScope writes(request->getOrigin() != CNMessageOrigin::RemotePeer);
    int result = 0;
    if (!prepareRequest(request, response, peer, log, result))
        return result;
    return runPreparedRequest(request, response, peer, log);
}

bool NXPrepareClientSetupRequest(ClientSetup* request, CNMessageBase** response, int& result)
{
    NXKelLog log("");
    result = -1;
    t_preparedRequest = nullptr;
    t_preparedTarget = 0;
    if (!request || !response)
        return false;
    log.LogMessage(kPipelineFunction, NX_LOG_INFO, "Received a new request to prepare");
    NXLoginRequestScope requestLogins;
    NXRequestPeer peer;
    // The caller holds no transaction yet: the request's auto-registration
    // row waits for the one it runs the request in.
    int target = 0;
    if (!prepareRequest(request, response, peer, log, result, &target))
        return false;
    t_preparedRequest = request;
    t_preparedTarget = target;
    return true;
}

int NXRunPreparedClientSetupRequest(ClientSetup* request, CNMessageBase** response)
{
    NXKelLog log("");
    if (!request || !response)
        return -1;
    // Only the request prepared last on this thread, and once: a request
    // that was not pre-processed is never dispatched without it.
    if (request != t_preparedRequest) {
        log.LogMessage(kPipelineFunction, NX_LOG_ERROR, "The request was not prepared on this thread: not run");
        return answerWithError(response, -1, "The request was not prepared", log);
    }
    t_preparedRequest = nullptr;
    const int target = std::exchange(t_preparedTarget, 0);
    NXLoginRequestScope requestLogins;
    NXRequestPeer peer;
    peer.pushOnlyToPeer = request->getOrigin() == CNMessageOrigin::RemotePeer;
    return runPreparedRequest(request, response, peer, log, target);
}
