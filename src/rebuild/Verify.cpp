// The verifier of a checked rebuild: digests of what the rebuild copies,
// computed in its thread or on two workers beside it, compared with the
// checksum file's lines.
#include "rebuild/Verify.h"

#include <algorithm>
#include <cstring>

#include "container/PieceNames.h"
#include "container/StubImage.h"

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

// The name of the set's file n (0 the self-build file) as the checksum file
// lists it: the name it has beside the self-build file, also when the user
// located it elsewhere under another name.
std::string SetFileName(const std::string& selfPath, std::int32_t n) {
  return NameOf(n == 0 ? selfPath : PieceFileName(selfPath, n, platform::NativePathRules.ExtensionStops));
}

// Adds length bytes of file to hash, read at offset, or from where the file
// stands where offset is negative. A read that fails or comes up short is
// the error.
std::error_code HashFrom(platform::File& file, std::int64_t offset, std::int64_t length, platform::Sha256& hash) {
  std::array<std::byte, CopyBufferSize> chunk;
  std::error_code ec;
  for (std::int64_t at = 0; at < length; at += static_cast<std::int64_t>(CopyBufferSize)) {
    const auto step = static_cast<std::size_t>(std::min<std::int64_t>(length - at, CopyBufferSize));
    if ((offset < 0 ? file.Read(chunk.data(), step, ec) : file.ReadAt(offset + at, chunk.data(), step, ec)) != step)
      return ec ? ec : std::make_error_code(std::errc::io_error);
    hash.Update(std::span(chunk.data(), step));
  }
  return {};
}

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

// The workers use the rest, and reach the lock through beside, until they
// stop.
RebuildVerifier::~RebuildVerifier() {
  if (beside) beside->Stop();
}

std::error_code RebuildVerifier::HashSelfHead(std::int64_t firstPieceOffset, std::int64_t total) {
  std::error_code ec;
  platform::File self = platform::File::OpenRead(selfPath, platform::Sharing::Read, ec);
  const std::int64_t length = ec ? 0 : self.Length(ec);
  // A damaged signature fails the rebuild's copy of the first piece.
  const auto end = ec ? std::nullopt : SelfBuildDataEnd(self, length, firstPieceOffset, total, ec);
  if (end) {
    selfTailAt = *end;
    selfTailLength = length - *end;
  }
  if (!ec) ec = self.Seek(0);
  if (!ec) ec = HashFrom(self, -1, firstPieceOffset, pieceHash);
  if (ec) Fail(PieceLane, selfPath, ec);
  return ec;
}

std::vector<std::string> RebuildVerifier::Verified() const {
  std::vector<std::string> names;
  for (const PieceRecord& piece : pieces)
    if (piece.Matched) names.push_back(SetFileName(selfPath, piece.N));
  if (outputMatched) names.push_back(outputName);
  return names;
}

void RebuildVerifier::Push(const Event& event) {
  if (beside) return beside->Push(event);
  for (int lane = 0; lane < Lanes; ++lane) Process(lane, event);
}

std::error_code RebuildVerifier::Judge(platform::Sha256& hash, const ListedDigest& expected) {
  std::error_code ec;
  const platform::Sha256::Digest digest = hash.Final(ec);
  if (ec) return ec;
  switch (expected.Is) {
    case ListedDigest::State::NotListed: return ChecksumError::NotListed;
    case ListedDigest::State::Conflicting: return ChecksumError::Conflicting;
    case ListedDigest::State::Listed: break;
  }
  return digest == expected.Digest ? std::error_code{} : ChecksumError::Mismatch;
}

// Outside the lock where there are workers: only this lane's hash is
// touched, and the piece records, which the rebuild may move as it adds
// one, are read and marked under the lock (a digest's last block is
// finished under it too, once a piece).
void RebuildVerifier::Process(int lane, const Event& event) {
  platform::Sha256& hash = lane == PieceLane ? pieceHash : outputHash;
  switch (event.What) {
    case Kind::Begin:
      if (lane == PieceLane) {
        const Hold hold(beside.get());
        laneOwn = pieces[event.Piece].Own;
      }
      break;
    case Kind::Data:
      if (lane == PieceLane ? laneOwn : outputProves) hash.Update(std::span(event.Bytes, event.Size));
      break;
    case Kind::End:
      if (lane == PieceLane && laneOwn) {
        std::error_code ec;
        if (event.Piece == 0 && selfTailLength > 0) {
          // The self-build file's signature belongs to its digest, not to
          // the rebuilt file.
          platform::File self = platform::File::OpenRead(selfPath, platform::Sharing::Read, ec);
          if (!ec) ec = self.Seek(selfTailAt);
          if (!ec) ec = HashFrom(self, -1, selfTailLength, hash);
        }
        const Hold hold(beside.get());
        PieceRecord& piece = pieces[event.Piece];
        if (ec || (ec = Judge(hash, piece.Listed))) Fail(lane, piece.Path, ec);
        else piece.Matched = true;
      }
      break;
    case Kind::Complete:
      // The rebuild reads outputMatched only once both lanes are done.
      if (lane == OutputLane && outputListed.Is != ListedDigest::State::NotListed) {
        const Hold hold(beside.get());
        if (const std::error_code ec = Judge(hash, outputListed)) Fail(lane, outputName, ec);
        else outputMatched = true;
      }
      break;
  }
}

void RebuildVerifier::Fail(int lane, const std::string& path, std::error_code ec) {
  Failure& failure = failures[lane];
  if (failure.Error) return;
  failure.Path = path;
  failure.Error = ec;
}

std::error_code RebuildVerifier::Settle() {
  settled = 0;
  while (settled < Lanes && !failures[settled].Error) ++settled;
  return failures[settled].Error;
}

std::span<std::byte> RebuildVerifier::NextBuffer() {
  if (!beside) return {};
  return beside->NextBuffer();
}

void RebuildVerifier::BeginPiece(std::int32_t n, const std::string& path, std::int64_t length) {
  const ListedDigest listedAs = listed(SetFileName(selfPath, n));
  const bool own = (n == 0 || !outputProves) && listedAs.Is == ListedDigest::State::Listed;
  {
    // The lanes read records under the lock while this one is added.
    const Hold hold(beside.get());
    pieces.push_back({path, n, listedAs, nextOffset, length, own});
    current = pieces.size() - 1;
  }
  nextOffset += length;
  Push({Kind::Begin, current});
}

void RebuildVerifier::Data(const std::byte* bytes, std::size_t size) {
  if (beside) return beside->Data(bytes, size);
  Push({Kind::Data, current, bytes, size});
}

std::error_code RebuildVerifier::CopyPiece(platform::File& source, std::int64_t count, platform::File& target,
                                           std::int64_t& written, const std::function<bool(std::int64_t)>& onProgress) {
  // Kept to read the pieces' bytes again from, should the rebuilt file's
  // digest differ.
  output = &target;
  // Only with workers to hash beside the copy; the rebuild's own thread
  // hashes the buffers it copies through.
  if (!beside) return std::make_error_code(std::errc::not_supported);
  return beside->CopyPiece(source, count, target, written, onProgress);
}

std::error_code RebuildVerifier::EndPiece() {
  Push({Kind::End, current});
  const Hold hold(beside.get());
  PieceRecord& piece = pieces[current];
  piece.Done = true;
  if (!piece.Own) {
    // Its bytes are proven by the rebuilt file's digest; it must still be
    // listed, or the set is not verified.
    std::error_code ec;
    if (piece.Listed.Is == ListedDigest::State::NotListed) ec = ChecksumError::NotListed;
    if (piece.Listed.Is == ListedDigest::State::Conflicting) ec = ChecksumError::Conflicting;
    if (ec) Fail(PieceLane, piece.Path, ec);
    if (!ec && !failures[PieceLane].Error) return {};
  }
  // A piece's own digest is awaited (the ring holds under a megabyte still
  // to hash), so that a piece that differs is the failure, not what
  // the rebuild would run into after it; the output's digest goes on beside
  // the next piece.
  if (beside) beside->AwaitPieceLane();
  return failures[PieceLane].Error ? Settle() : std::error_code{};
}

std::error_code RebuildVerifier::Complete() {
  Push({Kind::Complete, current});
  if (beside) {
    const Hold hold(beside.get());
    beside->AwaitLanes();
  }
  // The lanes are idle from here on.
  if (outputProves && !failures[PieceLane].Error) {
    if (!failures[OutputLane].Error) {
      for (PieceRecord& piece : pieces)
        if (!piece.Own) piece.Matched = true;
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
    const Hold hold(beside.get());
    return static_cast<bool>(failures[PieceLane].Error);
  };
  if (pieceFailed()) return {};
  NameDifferingPiece();
  if (!pieceFailed()) return {};
  const Hold hold(beside.get());
  return Settle();
}

void RebuildVerifier::NameDifferingPiece() {
  for (; judged < pieces.size() && pieces[judged].Done; ++judged) {
    const PieceRecord& piece = pieces[judged];
    if (piece.Own || piece.Listed.Is != ListedDigest::State::Listed) continue;
    // What was hashed is what the output holds; the piece file serves where
    // the output cannot be read (a check that writes nothing, or a system
    // without reads at an offset).
    platform::Sha256 hash;
    std::error_code ec;
    if (!output || HashFrom(*output, piece.Offset, piece.Length, hash)) {
      hash.Final(ec);  // starts over
      platform::File file = platform::File::OpenRead(piece.Path, platform::Sharing::Read, ec);
      // A piece that cannot be read again now is not judged.
      if (ec || HashFrom(file, -1, piece.Length, hash)) continue;
    }
    if (Judge(hash, piece.Listed) == ChecksumError::Mismatch) {
      const Hold hold(beside.get());
      Fail(PieceLane, piece.Path, ChecksumError::Mismatch);
      return;
    }
  }
}
