// The command upload: a file to the service's upload directory.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/message/NxEntitiesMessages.h"
#include "tools/nxinstall/NxInstallTool.h"

namespace NxInstallTool {

int upload(const Options& options)
{
    const CommandDef& command = commandDef(kUpload);
    if (options.has(kOptClient) != options.has(kOptClientPasswordFile))
        return usageFailure("--client and --client-password-file go together", &command);
    Target target;
    std::string problem = targetOf(options, target);
    if (!problem.empty())
        return usageFailure(problem, &command);
    const std::string& file = options.operands[0];
    std::string name = options.has(kOptName) ? options.value(kOptName) : file;
    // The service stores a file by its base name; the local directories are
    // not its business.
    if (!options.has(kOptName) && name.find('/') != std::string::npos)
        name = name.substr(name.rfind('/') + 1);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return failure(file, std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return failure(file, "not a regular file");

    // What the service asks of an upload over TCP: the client's credential
    // or a user, presented with the file.
    std::string credential;
    if (options.has(kOptClient) || options.has(kOptUser)) {
        using NXInstallManager::KelFileUploadRequest;
        if (CNMessageBase::Initialize() != 0)
            return sendFailure("the message library could not be set up");
        KelFileUploadRequest presented;
        if (options.has(kOptClient))
            presented.getObjectAccessor<NxEntities::ClientEntity>(KelFileUploadRequest::client, true)
                ->setstring(NxEntities::ClientEntity::clientName, options.value(kOptClient));
        std::string secretFile;
        problem = presentCredentials(options, presented, KelFileUploadRequest::clientPassword,
                                     KelFileUploadRequest::clientAuthentication, secretFile);
        if (!problem.empty())
            return failure(secretFile, problem);
        if (presented.serialize(credential, CNEncodeOptions{}, &problem) != CN_CODEC_OK)
            return failure(file, "the credential cannot be written: " + problem);
    }
    // The text holds secrets: it is wiped on every way out.
    struct Wipe {
        std::string& text;
        ~Wipe()
        {
            if (!text.empty())
                explicit_bzero(text.data(), text.size());
        }
    } wipeCredential{credential};

    std::unique_ptr<CNxNetwork> session = connect(target, options.timeoutSeconds, problem);
    if (!session)
        return sendFailure(problem);
    std::string stored;
    switch (session->SendFile(file, name, stored, problem, credential)) {
    case NXNET_OK:
        std::printf("%s\n", stored.c_str());
        return std::fflush(stdout) == 0 ? kExitOk : sendFailure("cannot write the result");
    case NXNET_REFUSED:
        return failure(file, "refused by " + target.name + ": " + problem);
    case NXNET_BAD_ARGUMENT:
        return failure(file, problem);
    case NXNET_OVERSIZED:
    case NXNET_MALFORMED:
        // A reply came that cannot be read: over the receive limit, no file
        // reply, or not the reply of the step the upload is at.
        return sendFailure("unreadable answer to the upload from " + target.name + ": " + problem,
                           kExitUnreadableAnswer);
    default:
        return sendFailure("the upload to " + target.name + " failed: " + problem);
    }
}

} // namespace NxInstallTool
