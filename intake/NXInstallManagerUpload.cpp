// File uploads from clients: the file goes to this server's upload
// directory, by its base name, never over an existing file. A remote peer
// uploads only with a client's credential or as an authenticated user; the
// local socket's peers are operators and upload without either. A user's
// password in transport form, a login and a session token are taken only
// over an encrypted session (the session layer's rule on a person's secrets).
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXYLogin.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "platform/appmodel/NXClient.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/log/EvLocText.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/net/CNxNetwork.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/net/NXNetFileTransfer.h"
#include "platform/net/NXTransportPassword.h"

namespace {

using NXInstallManager::KelFileUploadRequest;

constexpr const char* kFunction = "ReceiveFileFromClient";
// What a remote peer is told when it presents nothing that admits it; a
// wrong credential and none at all get the same answer.
constexpr const char* kNotAdmitted =
    "a file is taken over TCP only from a client with its credential or from an authenticated user";

// Whether the login presented with a file holds (NX_YSDKLogin::
// CheckPresentedLogin): the user's id in `userId`, or the login's answer in
// `why`.
bool presentedLoginHolds(KelFileUploadRequest& presented, int& userId, std::string& why)
{
    NX_YSDKLogin login(nullptr, 0);
    return login.CheckPresentedLogin(presented.getObjectAccessor<NXInstallManager::ClientAuthentication>(
                                         KelFileUploadRequest::clientAuthentication, false),
                                     userId, why);
}

// Whether a remote peer (`peer`, as the session names it) may upload: with
// the file it presents `credential` (NXNetFileTransfer.h), which names a
// client and carries the password the Hubnode gave that client, or logs a
// user in; the session is `confidential` (encrypted) or not. `why` is what
// the peer is told when it may not.
bool remotePeerMayUpload(const char* peer, std::string_view credential, bool confidential, NXKelLog& log,
                         std::string& why)
{
    why = kNotAdmitted;
    if (credential.empty()) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Remote uploader %s presents no credential; the file is refused",
                        peer);
        return false;
    }
    KelFileUploadRequest presented;
    presented.setOrigin(CNMessageOrigin::RemotePeer);
    std::string parseError;
    if (presented.unserialize(credential, CNDecodeOptions{}, &parseError) != CN_CODEC_OK) {
        // The text may hold a password: only the failure is logged.
        log.LogMessageV(kFunction, NX_LOG_ERROR, "The credential presented with the file by %s is not valid; refused",
                        peer);
        why = "the credential presented with the file is not valid";
        return false;
    }
    // A person's password in plain form is taken (in its stored form) only
    // over an encrypted session; a login and a session token too.
    if (!NXTransportPassword::AcceptSecrets(presented, confidential, why)) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "The credential presented with the file by %s is refused: %s", peer,
                        why.c_str());
        return false;
    }
    why = kNotAdmitted;

    // A login that is presented and fails refuses the file, whatever else
    // comes with it.
    int userId = 0;
    if (!presentedLoginHolds(presented, userId, why)) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "The login presented with the file by %s failed; the file is refused",
                        peer);
        return false;
    }
    why = kNotAdmitted;
    if (userId > 0) {
        log.LogMessageV(kFunction, NX_LOG_INFO, "Remote uploader is the authenticated user [%d]", userId);
        return true;
    }

    const auto* entity = presented.getObjectAccessor<NxEntities::ClientEntity>(KelFileUploadRequest::client, false);
    const std::string clientName = entity ? entity->getstring(NxEntities::ClientEntity::clientName) : std::string();
    if (!clientName.empty() && presented.isSet(KelFileUploadRequest::clientPassword)) {
        NXClient client(clientName, false, 0);
        if (NXClientPasswordMatches(client, presented.getpstringobject(KelFileUploadRequest::clientPassword).str(),
                                    nullptr)) {
            // An uninstalled client keeps its row and its credential until
            // it is installed again; it uploads nothing meanwhile, and is
            // told so as its read is.
            bool deleted = true;
            if (client.isDeleted(deleted, nullptr) != 0 || deleted) {
                char text[1024] = {};
                EvGetLocText(NX_MSG_CLIENT_UNINSTALLED, text, sizeof text, 0UL, clientName.c_str());
                why = text;
                log.LogMessageV(kFunction, NX_LOG_ERROR, "The file from %s is refused: %s", peer, text);
                return false;
            }
            log.LogMessageV(kFunction, NX_LOG_INFO, "Remote uploader presents the credential of client [%s]",
                            clientName.c_str());
            return true;
        }
    }
    // A client named with a wrong credential, none, or a client that is not
    // recorded get the one answer, which the log line names.
    if (!clientName.empty()) {
        char text[1024] = {};
        EvGetLocText(NX_MSG_WRONG_CLIENT_CREDENTIAL, text, sizeof text, 0UL, clientName.c_str());
        why = text;
    }
    log.LogMessageV(kFunction, NX_LOG_ERROR, "The file from %s is refused: %s", peer, why.c_str());
    return false;
}

// Operators on the local socket upload without a credential; a login that
// one presents all the same must hold.
bool localLoginHolds(std::string_view credential, NXKelLog& log, std::string& why)
{
    if (credential.empty())
        return true;
    KelFileUploadRequest presented;
    presented.setOrigin(CNMessageOrigin::LocalPeer);
    std::string parseError;
    if (presented.unserialize(credential, CNDecodeOptions{}, &parseError) != CN_CODEC_OK ||
        !NXTransportPassword::AcceptSecrets(presented, true, parseError))
        return true;
    int userId = 0;
    if (presentedLoginHolds(presented, userId, why))
        return true;
    log.LogMessage(kFunction, NX_LOG_ERROR,
                   "The login presented with the file on the local socket failed; the file "
                   "is refused");
    return false;
}

} // namespace

extern "C" NX_EXPORT int ReceiveFileFromClient(CNxNetwork* session, char* request)
{
    NXKelLog log("");
    log.LogMessage(kFunction, NX_LOG_INFO, "Receiving file...");
    if (!session || !request)
        return -1;

    // Uploads land only in the upload directory (a setting), never in the
    // installation directory itself.
    auto* record = reinterpret_cast<nxsFilexferRequest*>(request);
    std::string refusal;
    const bool admitted = session->GetOrigin() != CNMessageOrigin::RemotePeer
                              ? localLoginHolds(NXFilexferCredential(*record), log, refusal)
                              : remotePeerMayUpload(session->GetPeerName().c_str(), NXFilexferCredential(*record),
                                                    session->IsConfidential(), log, refusal);
    const std::string destination = NXPlatformInfo::GetPlatformSettings().uploadDirectory;
    std::memset(record->destination, 0, sizeof record->destination);
    if (destination.size() < sizeof record->destination)
        std::memcpy(record->destination, destination.c_str(), destination.size());
    else
        log.LogMessage(kFunction, NX_LOG_ERROR, "The upload directory is too long; the file is refused");
    record->replyMark = 1;

    bool received = false;
    const std::string serverName = NXPI_HubnodeHost::getHubnodeHostClientName();
    CZuError error = session->PutFileResponse(admitted, request, serverName.c_str(), -1, received,
                                              admitted ? nullptr : refusal.c_str());
    // The session's error says what the peer was told, or why the transfer
    // failed; its messages only, without the places in the source.
    if (error.IsError()) {
        if (error.GetErrorCode() == -NXNET_REFUSED)
            log.LogMessageV(kFunction, NX_LOG_INFO, "The peer was told that the file is refused: %s",
                            error.Messages().c_str());
        else
            log.LogMessageV(kFunction, NX_LOG_ERROR, "The file was not received: %s", error.Messages().c_str());
        return -1;
    }
    char name[NXS_FILEXFER_TEXT_SIZE] = {};
    std::memcpy(name, record->fileName, sizeof name - 1);
    log.LogMessageV(kFunction, NX_LOG_INFO, "Received file %s", name);
    return 0;
}
