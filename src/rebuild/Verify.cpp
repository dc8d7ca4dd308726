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

RebuildVerifier::RebuildVerifier(DigestLookup listedBy, std::string self, std::string name)
    : listed(std::move(listedBy)), selfPath(std::move(self)), outputName(std::move(name)) {
  outputListed = listed(outputName);
  outputProves = outputListed.Is == ListedDigest::State::Listed;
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

void RebuildVerifier::RebuildWait() {
  ++rebuildWaiting;
  workers[0].Wait();
  --rebuildWaiting;
}

void RebuildVerifier::Push(const Event& event) {
  if (!threaded) {
    for (int lane = 0; lane < Lanes; ++lane) Process(lane, event);
    return;
  }
  platform::WorkerLock hold(workers[0]);
  while (pushed - std::min(done[0], done[1]) >= QueueSize) RebuildWait();
  queue[pushed % QueueSize] = event;
  ++pushed;
  taken += event.Ring;
  // A lane at work takes this event with the rest of its next batch.
  if (lanesWaiting > 0) workers[0].Wake();
}

std::byte* RebuildVerifier::Reserve(std::size_t size) {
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

void RebuildVerifier::PushData(const std::byte* bytes, std::size_t size, std::size_t held) {
  const std::size_t at = taken % RingSize;
  const std::size_t skip = at + held > RingSize ? RingSize - at : 0;
  Push({Kind::Data, current, bytes, size, skip + held});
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

  switch (event.What) {
    case Kind::Begin:
      if (lane == PieceLane) laneOwn = record().Own;
      break;
    case Kind::Data:
      if (lane == PieceLane ? laneOwn : outputProves) hash.Update(std::span(event.Bytes, event.Size));
      break;
    case Kind::End:
      if (lane == PieceLane && laneOwn) {
        const PieceRecord piece = record();
        compare(piece.Path, piece.Name, piece.Listed);
      }
      break;
    case Kind::Complete:
      if (lane == OutputLane && outputListed.Is != ListedDigest::State::NotListed)
        compare(outputName, outputName, outputListed);
      break;
  }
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
  return {Reserve(CopyBufferSize), CopyBufferSize};
}

void RebuildVerifier::BeginPiece(std::int32_t n, const std::string& path, std::int64_t length) {
  // A piece is listed under the name it has beside the self-build file,
  // also when the user located it elsewhere under another name.
  PieceRecord piece{path,
                    NameOf(n == 0 ? selfPath : PieceFileName(selfPath, n, platform::NativePathRules.ExtensionStops)),
                    {}};
  piece.Listed = listed(piece.Name);
  piece.Offset = nextOffset;
  piece.Length = length;
  piece.Own = (n == 0 || !outputProves) && piece.Listed.Is == ListedDigest::State::Listed;
  nextOffset += length;
  {
    // The lanes read records under the lock while this one is added.
    if (threaded) workers[0].Lock();
    pieces.push_back(std::move(piece));
    current = pieces.size() - 1;
    if (threaded) workers[0].Unlock();
  }
  Push({Kind::Begin, current});
}

void RebuildVerifier::Data(const std::byte* bytes, std::size_t size) {
  if (!threaded) return Push({Kind::Data, current, bytes, size});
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

std::error_code RebuildVerifier::CopyPiece(platform::File& source, std::int64_t count, platform::File& target,
                                           std::int64_t& written, const std::function<bool(std::int64_t)>& onProgress) {
  // Kept to read the pieces' bytes again from, should the rebuilt file's
  // digest differ.
  output = &target;
  // Only with workers to hash beside the copy; the rebuild's own thread
  // hashes the buffers it copies through.
  if (!threaded) return std::make_error_code(std::errc::not_supported);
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

std::error_code RebuildVerifier::ReadBack(const platform::File& from, std::int64_t offset, std::int64_t size) {
  for (std::int64_t at = 0; at < size;) {
    const auto step = static_cast<std::size_t>(std::min<std::int64_t>(size - at, ReadBackSize));
    std::byte* buffer = Reserve(ReadBackSize);
    std::error_code ec;
    if (from.ReadAt(offset + at, buffer, step, ec) != step) {
      if (!ec) ec = std::make_error_code(std::errc::io_error);
      platform::WorkerLock hold(workers[0]);
      Fail(OutputLane, outputName, ec);
      return ec;
    }
    PushData(buffer, step, ReadBackSize);
    at += static_cast<std::int64_t>(step);
  }
  return {};
}

std::error_code RebuildVerifier::EndPiece() {
  Push({Kind::End, current});
  {
    // The lanes copy records under the lock.
    if (threaded) workers[0].Lock();
    pieces[current].Done = true;
    if (threaded) workers[0].Unlock();
  }
  const PieceRecord& piece = pieces[current];
  if (!piece.Own) {
    // Its bytes are proven by the rebuilt file's digest; it must still be
    // listed, or the set is not verified.
    std::error_code ec;
    if (piece.Listed.Is == ListedDigest::State::NotListed) ec = ChecksumError::NotListed;
    if (piece.Listed.Is == ListedDigest::State::Conflicting) ec = ChecksumError::Conflicting;
    if (ec) {
      if (threaded) workers[0].Lock();
      Fail(PieceLane, piece.Path, ec);
      if (threaded) workers[0].Unlock();
    }
    if (!ec && !failures[PieceLane].Error) return {};
  }
  if (!threaded) return failures[PieceLane].Error ? Settle() : std::error_code{};
  // A piece's own digest is awaited (the ring holds under a megabyte still
  // to hash), so that a piece that differs is the failure, not what
  // the rebuild would run into after it; the output's digest goes on beside
  // the next piece.
  platform::WorkerLock hold(workers[0]);
  const std::uint64_t end = pushed;
  while (done[PieceLane] < end && !failures[PieceLane].Error) RebuildWait();
  return failures[PieceLane].Error ? Settle() : std::error_code{};
}

std::error_code RebuildVerifier::Complete() {
  Push({Kind::Complete, current});
  if (threaded) {
    platform::WorkerLock hold(workers[0]);
    while (done[0] != pushed || done[1] != pushed) RebuildWait();
  }
  // The lanes are idle from here on.
  if (outputProves && !failures[PieceLane].Error) {
    if (!failures[OutputLane].Error) {
      for (const PieceRecord& piece : pieces)
        if (!piece.Own) verified.push_back(piece.Name);
    } else if (failures[OutputLane].Error == ChecksumError::Mismatch) {
      NameDifferingPiece();
    }
  }
  return Settle();
}

std::error_code RebuildVerifier::CheckSoFar() {
  if (!outputProves) return {};
  // The lanes may still be hashing: what they record is read under the lock.
  auto pieceFailed = [&] {
    if (!threaded) return static_cast<bool>(failures[PieceLane].Error);
    platform::WorkerLock hold(workers[0]);
    return static_cast<bool>(failures[PieceLane].Error);
  };
  if (pieceFailed()) return {};
  NameDifferingPiece();
  if (!pieceFailed()) return {};
  if (!threaded) return Settle();
  platform::WorkerLock hold(workers[0]);
  return Settle();
}

void RebuildVerifier::NameDifferingPiece() {
  std::array<std::byte, CopyBufferSize> chunk;
  for (; judged < pieces.size() && pieces[judged].Done; ++judged) {
    const PieceRecord& piece = pieces[judged];
    if (piece.Own || piece.Listed.Is != ListedDigest::State::Listed) continue;
    // What was hashed is what the output holds; the piece file serves where
    // the output cannot be read (a check that writes nothing, or a system
    // without reads at an offset).
    platform::Sha256 hash;
    // Hashes the piece's bytes as read(buffer, size, offset in the piece,
    // ec) gives them; false where a read fails or comes up short.
    auto hashAll = [&](auto read) {
      std::error_code ec;
      for (std::int64_t at = 0; at < piece.Length; at += static_cast<std::int64_t>(CopyBufferSize)) {
        const auto step = static_cast<std::size_t>(std::min<std::int64_t>(piece.Length - at, CopyBufferSize));
        if (read(chunk.data(), step, at, ec) != step) return false;
        hash.Update(std::span(chunk.data(), step));
      }
      return true;
    };
    bool hashed = output && hashAll([&](std::byte* buffer, std::size_t step, std::int64_t at, std::error_code& ec) {
      return output->ReadAt(piece.Offset + at, buffer, step, ec);
    });
    std::error_code ec;
    if (!hashed) {
      hash.Final(ec);  // starts over
      platform::File file = platform::File::OpenRead(piece.Path, platform::Sharing::Read, ec);
      hashed = !ec && hashAll([&](std::byte* buffer, std::size_t step, std::int64_t, std::error_code& readEc) {
        return file.Read(buffer, step, readEc);
      });
      // A piece that cannot be read again now is not judged.
      if (!hashed) continue;
    }
    const platform::Sha256::Digest digest = hash.Final(ec);
    if (!ec && platform::HexOf(digest) != piece.Listed.Hex) {
      if (threaded) workers[0].Lock();
      Fail(PieceLane, piece.Path, ChecksumError::Mismatch);
      if (threaded) workers[0].Unlock();
      return;
    }
  }
}
