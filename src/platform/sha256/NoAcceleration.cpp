// Processors for which the build has no SHA-256 on their own instructions:
// the portable compression function does all.
#include "platform/sha256/Sha256.h"

namespace platform::sha256 {

Compressor Accelerated() { return nullptr; }

const char* AcceleratedName() { return "none"; }

}  // namespace platform::sha256
