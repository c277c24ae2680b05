// Client-setup requests read from XML text and files, a response's
// request-level error code, and a package looked up in a package list.
#include "foundation/NXInstallRequestUtils.h"
#include "include/NXInstallManagerApi.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

extern "C" int ConvertStringToClientSetup(std::string xml, NXInstallManager::ClientSetup* request, std::string& error)
{
    if (!request) {
        error = "Invalid input given.";
        return -1;
    }
    if (CNMessageBase::Initialize() != 0) {
        error = "Failed to initialize XML.";
        return -1;
    }
    if (request->unserialize(xml) != 0) {
        error = "Failed to unserialize XML";
        return -1;
    }
    return 0;
}

int PopulateClientSetupFromXmlFile(NXInstallManager::ClientSetup* request, std::string& path, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!request) {
        error = "Invalid arguments";
        return -1;
    }
    if (!file.is_open()) {
        error = "Failed to open file " + path;
        return -1;
    }
    // The file is read as it is, line ends included: joining its lines would
    // change values and texts that span lines. No more than the decoder's
    // size limit and one byte is read, so an oversized file is refused
    // without being loaded whole.
    const CNDecodeOptions options;
    std::string text;
    char buffer[65536];
    while (text.size() <= options.maxSize && file.read(buffer, sizeof buffer).gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
    bool readFailed = file.bad();
    file.close();
    CNMessageBase::Initialize();
    if (readFailed || request->unserialize(text, options) != 0) {
        error = "Failed to unserialize XML blob from the input file.";
        return -1;
    }
    return 0;
}

long GetKELErrorCodeFromXML(NXInstallManager::ClientSetup* request)
{
    using NXInstallManager::ClientSetup;
    using NXInstallManager::KELError;
    if (!request)
        return -1;
    const CNMessageBase* error = std::as_const(*request).getObjectAccessor(ClientSetup::error);
    if (!error || !error->isSet(KELError::errorCode))
        return -1;
    return static_cast<long>(error->getint64(KELError::errorCode));
}

int FreeMessageObject(NXInstallManager::ClientSetup* request)
{
    delete request;
    return 0;
}

CNMessageList::iterator GetIterToPackageInVector(CNMessageList* packages, int packageId)
{
    using NXInstallManager::PackageInformation;
    return std::find_if(packages->begin(), packages->end(), [packageId](const CNMessageBase& package) {
        return package.isSet(PackageInformation::packageId) &&
               package.getint64(PackageInformation::packageId) == static_cast<std::int64_t>(packageId);
    });
}

bool FindPackageInVector(CNMessageList* packages, int packageId)
{
    return packages && GetIterToPackageInVector(packages, packageId) != packages->end();
}
