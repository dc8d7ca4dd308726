// Checking a rebuild against the SHA-256 digests of its checksum file, in
// the same pass as the copy: each file of the set as it is read, and the
// rebuilt file as it is written. One verifier for the stubs and the
// command-line rebuild; it decides what matches, the front ends what to say.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/Hash.h"
#include "platform/Thread.h"
#include "rebuild/Rebuild.h"

// Why a checked rebuild failed, beside the system's errors.
enum class ChecksumError {
  Mismatch = 1,  // the file's SHA-256 is not the one listed
  NotListed,     // a file the rebuild reads is not in the checksum file
  Conflicting,   // the checksum file gives the file two different digests
};
const std::error_category& ChecksumCategory();
std::error_code make_error_code(ChecksumError error);
template <>
struct std::is_error_code_enum<ChecksumError> : std::true_type {};

// What a checksum file says about one file name.
struct ListedDigest {
  enum class State { NotListed, Listed, Conflicting } Is = State::NotListed;
  std::string Hex;  // 64 lower-case hexadecimal digits when Listed
};
// Asks the checksum file about a name: a plain function and what it reads,
// so that the Windows stub, which carries the verifier within a tight size
// budget, carries no std::function machinery with it.
struct DigestLookup {
  ListedDigest (*Find)(const void* context, std::string_view fileName) = nullptr;
  const void* Context = nullptr;
  ListedDigest operator()(std::string_view fileName) const { return Find(Context, fileName); }
};

// Every file the rebuild reads must be listed, or the set is not verified:
// the self-build file (stub, header and first piece, as one file) and each
// piece file. The rebuilt file is checked where it is listed.
//
// What proves the check: the rebuild reads each buffer once, the verifier
// hashes that buffer, and the rebuild writes that same buffer to the
// output, so the bytes hashed as pieces are the bytes written. The output's
// own line is checked against a second digest of those same buffers
// (nothing is read back), and its length is the header's TotalSize, which
// the rebuild checks. With the output's line and every piece's line
// matching, the file put in place is the file the checksum file describes,
// and a damaged piece is named as the one that differs.
//
// Where a second thread can be had, the digests are computed beside the
// copy, so a checked rebuild costs about the longer of the copy and one
// SHA-256 pass, not their sum. Where the system copies inside itself, the
// rebuild copies each piece that way in slices and the workers read every
// slice back from the output (from the page cache) and hash it as the
// piece's and the output's: the bytes hashed are then the bytes put in
// place, whatever happens to the piece file meanwhile. Elsewhere the rebuild
// reads into one of a small ring of buffers (its reads stay within the copy
// buffer's size) and goes on with the next while the workers hash it.
// Without a thread the verifier hashes in the rebuild's own thread.
class RebuildVerifier final : public RebuildObserver {
 public:
  // selfPath: the self-build file; outputName: the rebuilt file's name as
  // the checksum file lists it.
  RebuildVerifier(DigestLookup listed, std::string selfPath, std::string outputName);
  ~RebuildVerifier() override;
  RebuildVerifier(const RebuildVerifier&) = delete;
  RebuildVerifier& operator=(const RebuildVerifier&) = delete;

  // Hashes what comes before the first piece in the self-build file (stub
  // and header): the first piece follows as the rebuild copies it. A read
  // that fails is also the self-build file's failure in the rebuild.
  std::error_code HashSelfHead(std::int64_t firstPieceOffset);
  // Hashes on two worker threads beside the copy (the pieces' digests on
  // one, the output's on the other). False where no thread could be had:
  // the hashing stays in the rebuild's thread.
  bool HashBesideCopy();

  // After a failure of the verifier's own (a ChecksumError, or a failure of
  // the hash): the file it concerns, as its path, and the reason.
  // The output's failure has its name as the path.
  const std::string& FailedPath() const { return failedPath; }
  const std::string& OutputName() const { return outputName; }
  std::error_code FailedWith() const { return failedWith; }
  // The names whose digests matched, in the order checked.
  const std::vector<std::string>& Verified() const { return verified; }

  // RebuildObserver
  std::span<std::byte> NextBuffer() override;
  std::error_code CopyPiece(platform::File& source, std::int64_t count, platform::File& output, std::int64_t& written,
                            const std::function<bool(std::int64_t)>& onProgress) override;
  void BeginPiece(std::int32_t n, const std::string& path, std::int64_t length) override;
  void Data(const std::byte* bytes, std::size_t size) override;
  std::error_code EndPiece() override;
  std::error_code Complete() override;

 private:
  static constexpr std::size_t Slots = 32;
  static constexpr std::size_t QueueSize = 128;
  // Each lane's buffer for reading the output back.
  static constexpr std::size_t ReadBackSize = std::size_t{256} << 10;
  static constexpr int PieceLane = 0;
  static constexpr int OutputLane = 1;
  static constexpr int Lanes = 2;

  enum class Kind : std::uint8_t { Begin, Data, Copied, End, Complete };
  struct Event {
    Kind What = Kind::Data;
    std::size_t Piece = 0;  // index into pieces
    const std::byte* Bytes = nullptr;
    std::size_t Size = 0;
    // Copied: Size bytes at Offset of Output
    const platform::File* Output = nullptr;
    std::int64_t Offset = 0;
  };
  struct PieceRecord {
    std::string Path;
    std::string Name;
    ListedDigest Listed;
  };

  static void LaneMain(void* lane);
  // size bytes at offset of output, copied there inside the system, for
  // the lanes to read back and hash.
  void Copied(const platform::File& output, std::int64_t offset, std::int64_t size);
  // Once the rebuild fails: the lanes skip what is left to read of the
  // output, and this returns when they are done with everything queued.
  void Drain();
  void RunLane(int lane);
  void Push(const Event& event);
  void Process(int lane, const Event& event);
  // With the lock held where there are workers: records the lane's first
  // failure.
  void Fail(int lane, const std::string& path, std::error_code ec);
  // The failure to report: a piece's before the output's, since a damaged
  // piece makes the output differ too, and the lanes finish in any order.
  std::error_code Settle();

  DigestLookup listed;
  std::string selfPath;
  std::string outputName;
  ListedDigest outputListed;
  std::vector<PieceRecord> pieces;
  std::size_t current = 0;
  platform::Sha256 pieceHash;   // the self-build file's hash begins with its head
  platform::Sha256 outputHash;

  // The ring and the queue, used only with workers.
  std::unique_ptr<std::byte[]> ring;
  std::array<std::unique_ptr<std::byte[]>, Lanes> readBack;
  std::array<Event, QueueSize> queue{};
  std::uint64_t pushed = 0;             // events queued
  std::uint64_t dataPushed = 0;         // data events queued
  std::array<std::uint64_t, Lanes> done{};      // events each lane has finished
  std::array<std::uint64_t, Lanes> dataDone{};  // data events each lane has finished
  std::array<platform::Worker, Lanes> workers;
  struct LaneStart {
    RebuildVerifier* Self;
    int Lane;
  };
  std::array<LaneStart, Lanes> starts{};
  bool threaded = false;
  bool quit = false;
  std::atomic<bool> abandoned{false};  // read by the lanes between reads, without the lock
  bool laneListed = false;  // the piece lane's current piece is listed

  struct Failure {
    std::string Path;
    std::error_code Error;
  };
  std::array<Failure, Lanes> failures;
  std::string failedPath;
  std::error_code failedWith;
  std::vector<std::string> verified;
};
