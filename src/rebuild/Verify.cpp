// The verifier of a checked rebuild: digests of what the rebuild copies,
// computed in its thread or on two workers beside it, compared with the
// checksum file's lines.
#include "rebuild/Verify.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "container/PieceNames.h"

namespace {

class ChecksumCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "checksum"; }
  std::string message(int value) const override {
    switch (static_cast<ChecksumError>(value)) {
      case ChecksumError::Mismatch: return "its SHA-256 does not match the checksum file";
      case ChecksumError::NotListed: return "the checksum file does not list it";
      case ChecksumError::Conflicting: return "the checksum file gives it two different checksums";
    }
    return "checksum error";
  }
};

// The name of the file at path, as a checksum file lists it.
std::string NameOf(const std::string& path) { return platform::FileNameOf(path); }

}  // namespace

const std::error_category& ChecksumCategory() {
  static const ChecksumCategoryImpl category;
  return category;
}

std::error_code make_error_code(ChecksumError error) { return {static_cast<int>(error), ChecksumCategory()}; }

RebuildVerifier::RebuildVerifier(DigestLookup listedBy, std::string self, std::string output)
    : listed(std::move(listedBy)), selfPath(std::move(self)), outputName(std::move(output)) {
  outputListed = listed(outputName);
}

RebuildVerifier::~RebuildVerifier() {
  if (!threaded) return;
  {
    platform::WorkerLock hold(workers[0]);
    quit = true;
    workers[0].Wake();
  }
  for (platform::Worker& worker : workers) worker.Join();
}

std::error_code RebuildVerifier::HashSelfHead(std::int64_t firstPieceOffset) {
  std::error_code ec;
  platform::File self = platform::File::OpenRead(selfPath, platform::Sharing::Read, ec);
  std::array<std::byte, CopyBufferSize> chunk;
  for (std::int64_t left = firstPieceOffset; !ec && left > 0;) {
    const auto step = static_cast<std::size_t>(std::min<std::int64_t>(left, CopyBufferSize));
    if (self.Read(chunk.data(), step, ec) != step && !ec) ec = std::make_error_code(std::errc::io_error);
    if (!ec) pieceHash.Update(std::span(chunk.data(), step));
    left -= static_cast<std::int64_t>(step);
  }
  if (ec) Fail(PieceLane, selfPath, ec);
  return ec;
}

void RebuildVerifier::Drain() {
  if (!threaded) return;
  abandoned = true;
  platform::WorkerLock hold(workers[0]);
  while (done[0] != pushed || done[1] != pushed) workers[0].Wait();
}

void RebuildVerifier::Push(const Event& event) {
  if (!threaded) {
    for (int lane = 0; lane < Lanes; ++lane) Process(lane, event);
    return;
  }
  platform::WorkerLock hold(workers[0]);
  while (pushed - std::min(done[0], done[1]) >= QueueSize) workers[0].Wait();
  queue[pushed % QueueSize] = event;
  ++pushed;
  if (event.What == Kind::Data) ++dataPushed;
  workers[0].Wake();
}

// Runs in one lane, outside the lock: only that lane's hash is touched, and
// the piece records it reads were complete before their events were queued
// (the vector may grow meanwhile, so they are read under the lock).
void RebuildVerifier::Process(int lane, const Event& event) {
  platform::Sha256& hash = lane == PieceLane ? pieceHash : outputHash;
  auto record = [&] {
    if (!threaded) return pieces[event.Piece];
    platform::WorkerLock hold(workers[0]);
    return pieces[event.Piece];
  };
  auto fail = [&](const std::string& path, std::error_code ec) {
    if (!threaded) return Fail(lane, path, ec);
    platform::WorkerLock hold(workers[0]);
    Fail(lane, path, ec);
  };
  auto matched = [&](const std::string& name) {
    if (!threaded) return verified.push_back(name);
    platform::WorkerLock hold(workers[0]);
    verified.push_back(name);
  };
  auto compare = [&](const std::string& path, const std::string& name, const ListedDigest& expected) {
    std::error_code ec;
    const platform::Sha256::Digest digest = hash.Final(ec);
    if (ec) return fail(path, ec);
    switch (expected.Is) {
      case ListedDigest::State::NotListed: return fail(path, ChecksumError::NotListed);
      case ListedDigest::State::Conflicting: return fail(path, ChecksumError::Conflicting);
      case ListedDigest::State::Listed: break;
    }
    if (platform::HexOf(digest) != expected.Hex) return fail(path, ChecksumError::Mismatch);
    matched(name);
  };

  const bool hashed = lane == PieceLane ? laneListed : outputListed.Is == ListedDigest::State::Listed;
  switch (event.What) {
    case Kind::Begin: break;
    case Kind::Data:
      if (hashed) hash.Update(std::span(event.Bytes, event.Size));
      break;
    case Kind::Copied: {
      // Each lane reads the range back itself, into its own buffer, from
      // the page cache: no buffer passes between the lanes, and each is
      // woken once per slice.
      std::byte* buffer = readBack[lane].get();
      if (!hashed) break;
      if (!buffer) {
        fail(outputName, std::make_error_code(std::errc::not_supported));
        break;
      }
      for (std::size_t at = 0; at < event.Size && !abandoned.load(std::memory_order_relaxed);) {
        const std::size_t step = std::min(event.Size - at, ReadBackSize);
        std::error_code ec;
        if (event.Output->ReadAt(event.Offset + static_cast<std::int64_t>(at), buffer, step, ec) != step) {
          fail(outputName, ec ? ec : std::make_error_code(std::errc::io_error));
          break;
        }
        hash.Update(std::span(buffer, step));
        at += step;
      }
      break;
    }
    case Kind::End:
      if (lane == PieceLane) {
        const PieceRecord piece = record();
        compare(piece.Path, piece.Name, piece.Listed);
      }
      break;
    case Kind::Complete:
      if (lane == OutputLane && outputListed.Is != ListedDigest::State::NotListed)
        compare(outputName, outputName, outputListed);
      break;
  }
  if (event.What == Kind::Begin && lane == PieceLane)
    laneListed = record().Listed.Is == ListedDigest::State::Listed;
}

void RebuildVerifier::Fail(int lane, const std::string& path, std::error_code ec) {
  if (!failures[lane].Error) failures[lane] = {path, ec};
}

std::error_code RebuildVerifier::Settle() {
  for (const Failure& failure : failures) {
    if (!failure.Error) continue;
    failedPath = failure.Path;
    failedWith = failure.Error;
    break;
  }
  return failedWith;
}

std::span<std::byte> RebuildVerifier::NextBuffer() {
  if (!threaded) return {};
  platform::WorkerLock hold(workers[0]);
  while (dataPushed - std::min(dataDone[0], dataDone[1]) >= Slots) workers[0].Wait();
  return {ring.get() + (dataPushed % Slots) * CopyBufferSize, CopyBufferSize};
}

void RebuildVerifier::BeginPiece(std::int32_t n, const std::string& path, std::int64_t) {
  // A piece is listed under the name it has beside the self-build file,
  // also when the user located it elsewhere under another name.
  PieceRecord piece{path,
                    NameOf(n == 0 ? selfPath : PieceFileName(selfPath, n, platform::NativePathRules.ExtensionStops)),
                    {}};
  piece.Listed = listed(piece.Name);
  {
    // The lanes read records under the lock while this one is added.
    if (threaded) workers[0].Lock();
    pieces.push_back(std::move(piece));
    current = pieces.size() - 1;
    if (threaded) workers[0].Unlock();
  }
  Push({Kind::Begin, current, nullptr, 0});
}

void RebuildVerifier::Data(const std::byte* bytes, std::size_t size) {
  if (!threaded) return Push({Kind::Data, current, bytes, size});
  while (size > 0) {
    // Bytes the rebuild read into a buffer of its own are copied into the
    // ring first.
    const std::span<std::byte> slot = NextBuffer();
    const std::size_t step = std::min(size, slot.size());
    if (bytes != slot.data()) std::memcpy(slot.data(), bytes, step);
    Push({Kind::Data, current, slot.data(), step});
    bytes += step;
    size -= step;
  }
}

std::error_code RebuildVerifier::CopyPiece(platform::File& source, std::int64_t count, platform::File& output,
                                           std::int64_t& written, const std::function<bool(std::int64_t)>& onProgress) {
  // Only with workers to read the copy back; the rebuild's own thread
  // hashes the buffers it copies through.
  if (!threaded) return std::make_error_code(std::errc::not_supported);
  // Slices small enough that the lanes start soon after the copy and keep
  // up with it, large enough that they are woken a few hundred times per
  // gigabyte, not thousands; progress about every 8 MiB.
  constexpr std::int64_t Slice = std::int64_t{4} << 20;
  std::int64_t sinceProgress = 0;
  while (count > 0) {
    const std::int64_t before = written;
    const std::error_code ec = output.CopyFrom(source, std::min(count, Slice), written);
    count -= written - before;
    // The lanes hash what the output now holds, not what was read: whatever
    // happens to the piece file, the bytes checked are the bytes that will
    // be put in place.
    if (written != before) Copied(output, before, written - before);
    // The rebuild goes on through the buffer where the system refused the
    // copy; any other failure ends it, and the output may be cut or closed.
    if (ec && ec != std::errc::not_supported) Drain();
    if (ec) return ec;
    if (onProgress && ((sinceProgress += written - before) >= (Slice << 1) || count == 0)) {
      sinceProgress = 0;
      if (!onProgress(written)) {
        Drain();
        return std::make_error_code(std::errc::operation_canceled);
      }
    }
  }
  return {};
}

void RebuildVerifier::Copied(const platform::File& output, std::int64_t offset, std::int64_t size) {
  Push({Kind::Copied, current, nullptr, static_cast<std::size_t>(size), &output, offset});
}

std::error_code RebuildVerifier::EndPiece() {
  Push({Kind::End, current, nullptr, 0});
  if (!threaded) return failures[PieceLane].Error ? Settle() : std::error_code{};
  // The piece's own digest is awaited (the ring holds at most a few hundred
  // kilobytes still to hash), so that a piece that differs is the failure,
  // not what the rebuild would run into after it; the output's digest goes
  // on beside the next piece.
  platform::WorkerLock hold(workers[0]);
  const std::uint64_t end = pushed;
  while (done[PieceLane] < end && !failures[PieceLane].Error) workers[0].Wait();
  // A piece that differs ends the rebuild: what is left to read is skipped.
  if (failures[PieceLane].Error) abandoned = true;
  // Both lanes are through this piece before the rebuild goes on, so that
  // nothing reads the output once it may be cut back or closed.
  while (done[PieceLane] < end || done[OutputLane] < end) workers[0].Wait();
  return failures[PieceLane].Error ? Settle() : std::error_code{};
}

std::error_code RebuildVerifier::Complete() {
  Push({Kind::Complete, current, nullptr, 0});
  if (threaded) {
    platform::WorkerLock hold(workers[0]);
    while (done[0] != pushed || done[1] != pushed) workers[0].Wait();
    return Settle();
  }
  return Settle();
}
