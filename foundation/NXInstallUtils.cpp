#include "foundation/NXInstallUtils.h"

extern "C" {
NX_EXPORT int permFlag = 0755;
}
