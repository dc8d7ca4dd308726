// The verifier's workers: hashing on two threads beside the copy, for the
// programs that start them (a stub that hashes in its one thread links none
// of this).
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "platform/Thread.h"
#include "rebuild/Verify.h"

// The ring: buffers the rebuild reads into, of CopyBufferSize where it
// copies through them and of ReadBackSize where it reads back what the
// system copied; both lanes hash from the same bytes. Room for more than
// three 1 MiB slices: the read-back of one slice must not wait for the
// hashing of the one before.
class RebuildVerifier::Workers final : public RebuildVerifier::Beside {
 public:
  static constexpr std::size_t RingSize = 64 * CopyBufferSize;
  static constexpr std::size_t ReadBackSize = 4 * CopyBufferSize;
  static constexpr std::size_t QueueSize = 128;

  explicit Workers(RebuildVerifier& verifier) : self(verifier) {}
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Both workers started; false, with none left running, where the system
  // gives no memory for the ring or no thread.
  bool Start();

  void Stop() override;
  void Lock() override { workers[0].Lock(); }
  void Unlock() override { workers[0].Unlock(); }
  void Push(const Event& event) override;
  std::span<std::byte> NextBuffer() override { return {Reserve(CopyBufferSize), CopyBufferSize}; }
  void Data(const std::byte* bytes, std::size_t size) override;
  std::error_code CopyPiece(platform::File& source, std::int64_t count, platform::File& output,
                            std::int64_t& written, const std::function<bool(std::int64_t)>& onProgress) override;
  void AwaitPieceLane() override {
    const std::uint64_t end = pushed;
    while (done[PieceLane] < end && !self.failures[PieceLane].Error) RebuildWait();
  }
  void AwaitLanes() override {
    while (done[0] != pushed || done[1] != pushed) RebuildWait();
  }

 private:
  struct LaneStart {
    Workers* Self;
    int Lane;
  };

  static void LaneMain(void* start);
  void RunLane(int lane);
  // A buffer of held bytes in the ring, free once the lanes are done with
  // what came before; PushData with the same held, the next event pushed,
  // takes it for the size bytes the rebuild put in it.
  std::byte* Reserve(std::size_t held);
  // With the lock held: sleeps until a lane signals, counted as the rebuild
  // waiting, so that the lanes know to wake it.
  void RebuildWait();
  void PushData(const std::byte* bytes, std::size_t size, std::size_t held);
  // Reads size bytes at offset of output, which the system copied there,
  // into the ring for the lanes.
  std::error_code ReadBack(const platform::File& output, std::int64_t offset, std::int64_t size);

  RebuildVerifier& self;
  std::unique_ptr<std::byte[]> ring;
  std::array<Event, QueueSize> queue{};
  std::uint64_t pushed = 0;                     // events queued
  std::uint64_t taken = 0;                      // bytes of the ring taken, ever
  std::array<std::uint64_t, Lanes> done{};      // events each lane has finished
  std::array<std::uint64_t, Lanes> freed{};     // bytes of the ring each lane is done with
  int lanesWaiting = 0;                         // lanes asleep for want of events
  int rebuildWaiting = 0;                       // the rebuild asleep for a lane
  bool quit = false;
  // One lock and one signal for both lanes and the rebuild: the first
  // worker's.
  std::array<platform::Worker, Lanes> workers;
  std::array<LaneStart, Lanes> starts{};
};

bool RebuildVerifier::HashBesideCopy() {
  // Not once the rebuild has begun in this thread.
  if (beside || !pieces.empty()) return beside != nullptr;
  std::unique_ptr<Workers> started(new (std::nothrow) Workers(*this));
  if (!started || !started->Start()) return false;
  beside = std::move(started);
  return true;
}

bool RebuildVerifier::Workers::Start() {
  // Memory is taken from the system only as it is first used: the parts
  // of the ring that a small rebuild never reaches are never touched.
  ring.reset(new (std::nothrow) std::byte[RingSize]);
  if (!ring) return false;
  for (int lane = 0; lane < Lanes; ++lane) {
    starts[lane] = {this, lane};
    if (!workers[lane].Start(&LaneMain, &starts[lane])) {
      Stop();
      return false;
    }
  }
  return true;
}

void RebuildVerifier::Workers::Stop() {
  {
    platform::WorkerLock hold(workers[0]);
    quit = true;
    workers[0].Wake();
  }
  for (platform::Worker& worker : workers) worker.Join();
}

void RebuildVerifier::Workers::RebuildWait() {
  ++rebuildWaiting;
  workers[0].Wait();
  --rebuildWaiting;
}

void RebuildVerifier::Workers::Push(const Event& event) {
  platform::WorkerLock hold(workers[0]);
  while (pushed - std::min(done[0], done[1]) >= QueueSize) RebuildWait();
  queue[pushed % QueueSize] = event;
  ++pushed;
  taken += event.Ring;
  // A lane at work takes this event with the rest of its next batch.
  if (lanesWaiting > 0) workers[0].Wake();
}

std::byte* RebuildVerifier::Workers::Reserve(std::size_t size) {
  // A buffer never wraps round the ring's end: what is left there is
  // skipped, and counted with the event that fills the buffer.
  platform::WorkerLock hold(workers[0]);
  for (;;) {
    const std::size_t at = taken % RingSize;
    const std::size_t skip = at + size > RingSize ? RingSize - at : 0;
    if (taken + skip + size - std::min(freed[0], freed[1]) <= RingSize) return ring.get() + (at + skip) % RingSize;
    RebuildWait();
  }
}

void RebuildVerifier::Workers::PushData(const std::byte* bytes, std::size_t size, std::size_t held) {
  const std::size_t at = taken % RingSize;
  const std::size_t skip = at + held > RingSize ? RingSize - at : 0;
  Push({Kind::Data, self.current, bytes, size, skip + held});
}

void RebuildVerifier::Workers::Data(const std::byte* bytes, std::size_t size) {
  while (size > 0) {
    // Bytes the rebuild read into a buffer of its own are copied into the
    // ring first.
    const std::size_t step = std::min(size, CopyBufferSize);
    std::byte* slot = Reserve(CopyBufferSize);
    if (bytes != slot) std::memcpy(slot, bytes, step);
    PushData(slot, step, CopyBufferSize);
    bytes += step;
    size -= step;
  }
}

std::error_code RebuildVerifier::Workers::CopyPiece(platform::File& source, std::int64_t count,
                                                    platform::File& target, std::int64_t& written,
                                                    const std::function<bool(std::int64_t)>& onProgress) {
  // Slices small enough that what the lanes still have in the ring lasts
  // them while the next is copied, large enough that a gigabyte takes about
  // a thousand copies; progress every 8 MiB.
  constexpr std::int64_t Slice = std::int64_t{1} << 20;
  std::int64_t sinceProgress = 0;
  while (count > 0) {
    const std::int64_t before = written;
    const std::error_code ec = target.CopyFrom(source, std::min(count, Slice), written);
    count -= written - before;
    // The lanes hash what the output now holds, not what was read: whatever
    // happens to the piece file, the bytes checked are the bytes that will
    // be put in place. The lanes read nothing themselves, so the rebuild
    // may cut the output back or close it whenever it fails.
    if (const std::error_code read = ReadBack(target, before, written - before)) return read;
    // The rebuild goes on through the buffer where the system refused the
    // copy; any other failure ends it.
    if (ec) return ec;
    if (onProgress && ((sinceProgress += written - before) >= (Slice << 3) || count == 0)) {
      sinceProgress = 0;
      if (!onProgress(written)) return std::make_error_code(std::errc::operation_canceled);
    }
  }
  return {};
}

std::error_code RebuildVerifier::Workers::ReadBack(const platform::File& from, std::int64_t offset,
                                                   std::int64_t size) {
  for (std::int64_t at = 0; at < size;) {
    const auto step = static_cast<std::size_t>(std::min<std::int64_t>(size - at, ReadBackSize));
    std::byte* buffer = Reserve(ReadBackSize);
    std::error_code ec;
    if (from.ReadAt(offset + at, buffer, step, ec) != step) {
      if (!ec) ec = std::make_error_code(std::errc::io_error);
      platform::WorkerLock hold(workers[0]);
      self.Fail(OutputLane, self.outputName, ec);
      return ec;
    }
    PushData(buffer, step, ReadBackSize);
    at += static_cast<std::int64_t>(step);
  }
  return {};
}

void RebuildVerifier::Workers::LaneMain(void* start) {
  auto* lane = static_cast<LaneStart*>(start);
  lane->Self->RunLane(lane->Lane);
}

void RebuildVerifier::Workers::RunLane(int lane) {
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
      self.Process(lane, event);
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
