// Every test of this program leaves the process-wide state as it found it
// (support/NXProcessStateCheck.h).
#include "support/NXProcessStateCheck.h"

namespace {
const bool kRegistered = NXRegisterProcessStateCheck();
} // namespace
