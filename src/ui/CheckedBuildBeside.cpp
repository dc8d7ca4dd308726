// The Build command's check with the digests computed beside the copy. A
// file of its own, so that a stub that hashes in its one thread links none
// of the verifier's thread code.
#include "rebuild/Verify.h"
#include "ui/CheckedBuild.h"

std::unique_ptr<RebuildCheck> ChecksumCheck() {
  return ChecksumCheckStarting([](RebuildVerifier& verifier) { return verifier.HashBesideCopy(); });
}
