// Checking a rebuild against the SHA-256 digests of its checksum file, in
// the same pass as the copy: each file of the set as it is read, and the
// rebuilt file as it is written. One verifier for the stubs and the
// command-line rebuild; it decides what matches, the front ends what to say.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/Hash.h"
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
  platform::Sha256::Digest Digest{};  // when Listed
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
// What proves the check: the rebuilt file is the pieces one after another,
// each at the length the rebuild measured and copied, and its digest is
// taken over the bytes the output holds (read back from it where the system
// copied inside itself, else the very buffers written). So where the
// checksum file lists the rebuilt file, that one digest proves every piece
// file's bytes as well, and each byte is hashed once. The self-build file
// is checked against its own line, since its stub and header are in no
// other digest. Only when the rebuilt file's digest differs are the pieces
// hashed again, from the output, to name the one that differs (a damaged
// piece, not the output, is what the receiver must get again). Where the
// rebuilt file is not listed, every piece is checked against its own line.
//
// Where a second thread can be had, the digests are computed beside the
// copy. Where the system copies inside itself, the rebuild copies in slices
// and reads each slice back from the output (from the page cache) into a
// ring of buffers that both lanes hash from; elsewhere it reads into that
// ring and writes from it. Without a thread the verifier hashes in the
// rebuild's own thread.
class RebuildVerifier final : public RebuildObserver {
 public:
  // selfPath: the self-build file; outputName: the rebuilt file's name as
  // the checksum file lists it.
  RebuildVerifier(DigestLookup listed, std::string selfPath, std::string outputName);
  ~RebuildVerifier() override;
  RebuildVerifier(const RebuildVerifier&) = delete;
  RebuildVerifier& operator=(const RebuildVerifier&) = delete;

  // Hashes what comes before the first piece in the self-build file (stub
  // and header): the first piece follows as the rebuild copies it, and a
  // signature behind it (see SelfBuildDataEnd; total is the header's
  // TotalSize) once it is copied. A read that fails is also the self-build
  // file's failure in the rebuild.
  std::error_code HashSelfHead(std::int64_t firstPieceOffset, std::int64_t total);
  // Hashes on two worker threads beside the copy (the self-build file's
  // digest, and the pieces' where they are checked on their own, on one;
  // the output's on the other). False where no thread could be had: the
  // hashing stays in the rebuild's thread.
  bool HashBesideCopy();

  // After a failure of the verifier's own (a ChecksumError, or a failure of
  // the hash): the file it concerns, as its path, and the reason.
  // The output's failure has its name as the path.
  const std::string& FailedPath() const { return failures[settled].Path; }
  const std::string& OutputName() const { return outputName; }
  std::error_code FailedWith() const { return failures[settled].Error; }
  // The names of the files found to match, the pieces in the rebuild's
  // order, then the rebuilt file; the pieces that the rebuilt file's digest
  // proves count once it matched.
  std::vector<std::string> Verified() const;

  // RebuildObserver
  std::span<std::byte> NextBuffer() override;
  std::error_code CopyPiece(platform::File& source, std::int64_t count, platform::File& output, std::int64_t& written,
                            const std::function<bool(std::int64_t)>& onProgress) override;
  void BeginPiece(std::int32_t n, const std::string& path, std::int64_t length) override;
  void Data(const std::byte* bytes, std::size_t size) override;
  std::error_code EndPiece() override;
  std::error_code Complete() override;
  std::error_code CheckSoFar() override;

 private:
  static constexpr int PieceLane = 0;
  static constexpr int OutputLane = 1;
  static constexpr int Lanes = 2;

  enum class Kind : std::uint8_t { Begin, Data, End, Complete };
  struct Event {
    Kind What = Kind::Data;
    std::size_t Piece = 0;  // index into pieces
    const std::byte* Bytes = nullptr;
    std::size_t Size = 0;
    std::size_t Ring = 0;  // bytes of the ring this event holds until both lanes are done
  };
  struct PieceRecord {
    std::string Path;
    std::int32_t N = 0;  // 0 for the self-build file, then the piece's number
    ListedDigest Listed;
    std::int64_t Offset = 0;  // where its bytes begin in the output
    std::int64_t Length = 0;
    // Checked against its own line (the self-build file always; every
    // piece where the rebuilt file is not listed), not through the output's.
    bool Own = false;
    bool Done = false;     // copied whole
    bool Matched = false;  // found to match, on its own or through the output
  };

  // The two workers that hash beside the copy, with the ring of buffers
  // they hash from and the queue of events (VerifyBeside.cpp). A program
  // that hashes in its one thread never makes them, and so links none of
  // their thread code: the verifier reaches them only through this.
  class Beside {
   public:
    virtual ~Beside() = default;
    // Stops the workers and waits for them, before the verifier goes.
    virtual void Stop() = 0;
    // The lock of what the lanes share with the rebuild.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual void Push(const Event& event) = 0;
    virtual std::span<std::byte> NextBuffer() = 0;
    virtual void Data(const std::byte* bytes, std::size_t size) = 0;
    virtual std::error_code CopyPiece(platform::File& source, std::int64_t count, platform::File& output,
                                      std::int64_t& written, const std::function<bool(std::int64_t)>& onProgress) = 0;
    // With the lock held: until the piece lane has processed every event
    // pushed so far or failed, or until both lanes have.
    virtual void AwaitPieceLane() = 0;
    virtual void AwaitLanes() = 0;
  };
  class Workers;
  // Holds the lanes' lock for a scope where there are workers.
  class Hold {
   public:
    explicit Hold(Beside* beside) : held(beside) {
      if (held) held->Lock();
    }
    ~Hold() {
      if (held) held->Unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Beside* held;
  };

  void Push(const Event& event);
  // Runs in one lane, on the rebuild's thread or a worker.
  void Process(int lane, const Event& event);
  // The lane's digest against what is listed: a ChecksumError, or the
  // hash's failure.
  static std::error_code Judge(platform::Sha256& hash, const ListedDigest& expected);
  // After the rebuilt file's digest differed, or the rebuild failed: the
  // first piece copied whole whose bytes in the output (or, where the
  // output cannot be read, in the piece file) differ from its line is
  // recorded as the failure. Pieces found to match are not read again.
  void NameDifferingPiece();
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
  bool outputProves = false;  // the rebuilt file is listed: its digest proves the pieces'
  bool outputMatched = false;
  std::vector<PieceRecord> pieces;
  std::size_t current = 0;
  std::int64_t nextOffset = 0;
  std::size_t judged = 0;  // pieces from the first that NameDifferingPiece found to match
  platform::File* output = nullptr;  // where the rebuild copied inside the system
  platform::Sha256 pieceHash;   // the self-build file's hash begins with its head
  platform::Sha256 outputHash;
  bool laneOwn = false;  // the piece lane's current piece is hashed on its own
  // What follows the first piece in the self-build file: a signature.
  std::int64_t selfTailAt = 0;
  std::int64_t selfTailLength = 0;

  struct Failure {
    std::string Path;
    std::error_code Error;
  };
  // Each lane's first failure, and after them one that stays empty: the
  // failure reported is the one Settle chose.
  std::array<Failure, Lanes + 1> failures;
  int settled = Lanes;
  // Made by HashBesideCopy; the lanes run in it until it is destroyed.
  std::unique_ptr<Beside> beside;
};
