// The warning of a package whose node did not pass validation, shared by every
// package handler.
#include "packages/NXPackageHandlerFamily.h"

#include "application/NXInstallManagerApplication.h"
#include "foundation/NXInstallLog.h"

bool NXSkipUnvalidatedPackage(NXInstallManagerApplication& object, NXCache* cache, NXKelLog& log, char* buffer,
                              std::size_t size)
{
    if (object.IsXMlValidationSuccess())
        return false;
    const std::string component = object.GetComponentName();
    log.LogMessageV("NXSkipUnvalidatedPackage", NX_LOG_INFO,
                    "Skipping the settings of package [%s]: its XML did not pass validation", component.c_str());
    NXReportPackageMessage(cache, buffer, size, NX_PACKAGE_MSG_NOT_VALIDATED, NX_PACKAGE_MSG_WARNING, component);
    return true;
}
