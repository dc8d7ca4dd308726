// The Build command's check against the checksum file beside the self-build
// file. A stub carries it by linking CheckedBuild.cpp and naming
// ChecksumCheck in its StartupInfo; without it the Build command rebuilds
// unchecked, as it always did.
#pragma once

#include <memory>
#include <string>

#include "rebuild/Host.h"
#include "rebuild/Rebuild.h"

class RebuildCheck {
 public:
  virtual ~RebuildCheck() = default;
  // Before the rebuild: reads the checksum file and, when it can be used,
  // becomes the session's observer; one that cannot be used is said, and
  // the user asked whether to rebuild without the check. False when the
  // Build command is to end here.
  virtual bool Prepare(RebuildSession& session, MessageHost& host) = 0;
  // After a failed rebuild: shows which file differs and true, or false
  // when the check did not end it.
  virtual bool ShowRefusal(const RebuildSession& session, MessageHost& host) const = 0;
  // After a rebuild that ended well: shows "File Restored" and what was
  // checked.
  virtual void ShowRestored(MessageHost& host) const = 0;
  // Whether Delete After Build may delete: not after a rebuild that went
  // unchecked although a checksum file was there.
  virtual bool PiecesMayGo() const = 0;
};

using RebuildCheckMaker = std::unique_ptr<RebuildCheck> (*)();

// Hashing beside the copy on worker threads where the system gives them
// (CheckedBuildBeside.cpp).
std::unique_ptr<RebuildCheck> ChecksumCheck();
// Hashing in the rebuild's own thread: the Windows stub, which has a tight
// size budget, takes this one and links none of the verifier's thread code.
std::unique_ptr<RebuildCheck> ChecksumCheckInOneThread();

// What both are made of: start, where given, is called once the verifier
// is set up and before the rebuild begins.
class RebuildVerifier;
using VerifierStart = bool (*)(RebuildVerifier& verifier);
std::unique_ptr<RebuildCheck> ChecksumCheckStarting(VerifierStart start);
