// The verifier's workers: hashing on two threads beside the copy, for the
// programs that start them (a stub that hashes in its one thread links none
// of this).
#include "rebuild/Verify.h"

#include <new>

bool RebuildVerifier::HashBesideCopy() {
  if (threaded || pushed != 0) return threaded;
  // Memory is taken from the system only as it is first used: the parts
  // of the ring that a small rebuild never reaches are never touched.
  ring.reset(new (std::nothrow) std::byte[RingSize]);
  if (!ring) return false;
  // One lock and one signal for both lanes and the rebuild: the first
  // worker's.
  int started = 0;
  for (int lane = 0; lane < Lanes; ++lane) {
    starts[lane] = {this, lane};
    if (!workers[lane].Start(&LaneMain, &starts[lane])) break;
    ++started;
  }
  threaded = started == Lanes;
  if (!threaded) {
    {
      platform::WorkerLock hold(workers[0]);
      quit = true;
      workers[0].Wake();
    }
    for (platform::Worker& worker : workers) worker.Join();
    quit = false;
    ring.reset();
  }
  return threaded;
}

void RebuildVerifier::LaneMain(void* start) {
  auto* lane = static_cast<LaneStart*>(start);
  lane->Self->RunLane(lane->Lane);
}

void RebuildVerifier::RunLane(int lane) {
  platform::Worker& sync = workers[0];
  sync.Lock();
  for (;;) {
    while (!quit && done[lane] == pushed) {
      ++lanesWaiting;
      sync.Wait();
      --lanesWaiting;
    }
    if (quit) break;
    // Everything queued so far in one go, outside the lock: the rebuild
    // reuses neither these queue entries nor their buffers until this lane
    // has counted them done.
    const std::uint64_t from = done[lane];
    const std::uint64_t until = pushed;
    sync.Unlock();
    std::uint64_t held = 0;
    for (std::uint64_t at = from; at < until; ++at) {
      const Event event = queue[at % QueueSize];
      Process(lane, event);
      held += event.Ring;
    }
    sync.Lock();
    done[lane] = until;
    freed[lane] += held;
    // The rebuild is woken only where it waits for a lane.
    if (rebuildWaiting > 0) sync.Wake();
  }
  sync.Unlock();
}
