// The verifier's workers: hashing on two threads beside the copy, for the
// programs that start them (a stub that hashes in its one thread links none
// of this).
#include "rebuild/Verify.h"

#include <new>

bool RebuildVerifier::HashBesideCopy() {
  if (threaded || pushed != 0) return threaded;
  // Memory is taken from the system only as it is first used: the ring
  // where the rebuild copies through it, the lanes' buffers where it copies
  // inside the system.
  ring.reset(new (std::nothrow) std::byte[Slots * CopyBufferSize]);
  for (auto& buffer : readBack) buffer.reset(new (std::nothrow) std::byte[ReadBackSize]);
  if (!ring || !readBack[0] || !readBack[1]) {
    ring.reset();
    for (auto& buffer : readBack) buffer.reset();
    return false;
  }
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
    for (auto& buffer : readBack) buffer.reset();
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
    while (!quit && done[lane] == pushed) sync.Wait();
    if (quit) break;
    // Everything queued so far in one go, outside the lock: the rebuild
    // reuses neither these queue entries nor their buffers until this lane
    // has counted them done, and it is woken once for the lot.
    const std::uint64_t from = done[lane];
    const std::uint64_t until = pushed;
    sync.Unlock();
    std::uint64_t data = 0;
    for (std::uint64_t at = from; at < until; ++at) {
      const Event event = queue[at % QueueSize];
      Process(lane, event);
      if (event.What == Kind::Data) ++data;
    }
    sync.Lock();
    done[lane] = until;
    dataDone[lane] += data;
    sync.Wake();
  }
  sync.Unlock();
}
