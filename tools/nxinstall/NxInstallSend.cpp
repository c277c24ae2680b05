// The command send: a client-setup request from a file to the service.
#include <string>
#include <vector>

#include "tools/nxinstall/NxInstallTool.h"

namespace NxInstallTool {

int send(const Options& options)
{
    Target target;
    std::string problem = targetOf(options, target);
    if (!problem.empty())
        return usageFailure(problem, &commandDef(kSend));
    const std::string& file = options.operands[0];
    NXInstallManager::ClientSetup request;
    problem = loadRequest(file, request);
    if (!problem.empty())
        return failure(file, problem);
    warnUnknown(file, request);
    if (!options.has(kOptForce)) {
        std::vector<std::string> misspelt;
        nearMisses(request, request.messageClass().xmlName, misspelt);
        if (!misspelt.empty())
            return failure(file, misspelt.front() + " (--force sends it as it is)");
    }
    // A user of --user logs in with the request, in place of the login
    // block of the file. Send takes no client password option: the client's
    // credential is the password attribute of <client> in the file.
    std::string secretFile;
    problem = presentCredentials(options, request, NXInstallManager::ClientSetup::clientAuthentication,
                                 NXInstallManager::ClientSetup::clientAuthentication, secretFile);
    if (!problem.empty())
        return failure(secretFile, problem);

    std::unique_ptr<CNxNetwork> session = connect(target, options.timeoutSeconds, problem);
    if (!session)
        return sendFailure(problem);
    const Exchange kind{"request", "a client-setup response", NXInstallManager::ClientSetup::classId,
                        NXInstallManager::ClientSetup::error, true};
    return exchange(*session, request, kind, target, options.timeoutSeconds);
}

} // namespace NxInstallTool
