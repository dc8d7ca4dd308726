// The Build command without the check against the checksum file, for a stub
// that has no room for it within its size budget: it rebuilds unchecked, as
// it always did.
#include "ui/CheckedBuild.h"

std::unique_ptr<RebuildCheck> ChecksumCheckInOneThread() { return nullptr; }
