#pragma once
#include "foundation/NXInstallExport.h"

extern "C" {
// Mode given to directories that the library creates (0755 unless the host
// changes it before any directory is made).
NX_EXPORT extern int permFlag;
}
