// File uploads from clients: the file goes to this server's upload
// directory, by its base name, never over an existing file.
#include <cstring>

#include "foundation/NXInstallLog.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/net/CNxNetwork.h"
#include "platform/net/NXNetFileTransfer.h"

extern "C" NX_EXPORT int ReceiveFileFromClient(CNxNetwork* session, char* request)
{
    static constexpr const char* kFunction = "ReceiveFileFromClient";
    NXKelLog log("");
    log.LogMessage(kFunction, NX_LOG_INFO, "Receiving file...");
    if (!session || !request)
        return -1;

    // Uploads land only in the upload directory (a setting), never in the
    // installation directory itself.
    auto* record = reinterpret_cast<nxsFilexferRequest*>(request);
    const std::string destination = NXPlatformInfo::GetPlatformSettings().uploadDirectory;
    std::memset(record->destination, 0, sizeof record->destination);
    if (destination.size() < sizeof record->destination)
        std::memcpy(record->destination, destination.c_str(), destination.size());
    else
        log.LogMessage(kFunction, NX_LOG_ERROR, "The upload directory is too long; the file is refused");
    record->replyMark = 1;

    bool received = false;
    const std::string serverName = NXPI_HubnodeHost::getHubnodeHostClientName();
    CZuError error = session->PutFileResponse(true, request, serverName.c_str(), -1, received);
    if (error.IsError()) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "CNxNetwork:PutFileResponse() returned error [%d][%s]",
                        error.GetErrorCode(), error.AsString().c_str());
        return -1;
    }
    char name[NXS_FILEXFER_TEXT_SIZE] = {};
    std::memcpy(name, record->fileName, sizeof name - 1);
    log.LogMessageV(kFunction, NX_LOG_INFO, "Received file %s", name);
    return 0;
}
