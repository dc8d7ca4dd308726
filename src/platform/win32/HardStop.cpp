// On Windows the stub has no hard stop: closing its window is an orderly
// end that cleans up, and the console tools end through their own checks.
#include "platform/HardStop.h"

namespace platform {

void SetHardStopFile(const std::string&) {}
void HardStopCleanup() {}
HardStopHold::HardStopHold() {}
HardStopHold::~HardStopHold() {}

}  // namespace platform
