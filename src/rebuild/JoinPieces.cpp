// The piece joiner: the first piece out of the self-build file, then the
// piece files .001, .002, ... until the output holds exactly TotalSize bytes.
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "container/PieceNames.h"
#include "container/StubImage.h"
#include "rebuild/Messages.h"
#include "rebuild/PendingOutput.h"
#include "rebuild/Rebuild.h"

namespace {

std::error_code EndedEarly() { return std::make_error_code(std::errc::io_error); }

// The in-kernel copy goes in slices of this size where progress is wanted.
constexpr std::int64_t ProgressSlice = std::int64_t{64} << 20;

// Copies count bytes from source's position to the output's end: inside the
// system where it can (and no observer needs the bytes, or the observer
// copies them itself), else through the copy buffer. Either way no more
// than CopyBufferSize bytes of the source are ever held in the program's
// memory.
std::error_code CopyThrough(platform::File& source, std::int64_t count, platform::File& output,
                            std::int64_t& written, const JoinOptions& options) {
  if (count == 0) return {};
  if (options.Observer) {
    const std::int64_t before = written;
    const std::error_code ec = options.Observer->CopyPiece(source, count, output, written, options.OnProgress);
    if (ec != std::errc::not_supported) return ec;
    count -= written - before;
  } else if (platform::CopiesInsideSystem) {
    std::error_code direct;
    std::int64_t left = count;
    while (left > 0) {
      const std::int64_t slice = options.OnProgress ? std::min(left, ProgressSlice) : left;
      const std::int64_t before = written;
      direct = output.CopyFrom(source, slice, written);
      left -= written - before;
      if (direct) break;
      if (options.OnProgress && !options.OnProgress(written)) return std::make_error_code(std::errc::operation_canceled);
    }
    // Refused where nothing of the slice was copied: the buffer takes over
    // from there.
    if (direct != std::errc::not_supported) return direct;
    count = left;
  }
  std::array<std::byte, CopyBufferSize> own;
  std::int64_t sinceProgress = 0;
  while (count > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, CopyBufferSize));
    // A checked copy reads into the observer's buffer when it lends one:
    // the bytes it looks at are the bytes written, with no copy between.
    std::byte* buffer = own.data();
    if (options.Observer)
      if (const std::span<std::byte> lent = options.Observer->NextBuffer(); lent.size() >= CopyBufferSize)
        buffer = lent.data();
    std::error_code ec;
    if (source.Read(buffer, chunk, ec) != chunk) return ec ? ec : EndedEarly();
    if (options.Observer) options.Observer->Data(buffer, chunk);
    if ((ec = output.Write(buffer, chunk))) return ec;
    written += static_cast<std::int64_t>(chunk);
    count -= static_cast<std::int64_t>(chunk);
    if (options.OnProgress && (sinceProgress += static_cast<std::int64_t>(chunk)) >= (std::int64_t{8} << 20)) {
      sinceProgress = 0;
      if (!options.OnProgress(written)) return std::make_error_code(std::errc::operation_canceled);
    }
  }
  return {};
}

// The piece number that the extension of path spells (".003" is 3), or 0.
// Three digits at least; a number past what a piece number can be is none.
std::int32_t PieceNumberIn(std::string_view path) {
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || path.size() - dot < 4) return 0;
  std::int32_t n = 0;
  for (std::size_t i = dot + 1; i < path.size(); ++i) {
    const int digit = path[i] - '0';
    if (digit < 0 || digit > 9 || n > (std::numeric_limits<std::int32_t>::max() - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

// The output must not replace a file the rebuild reads from: the self-build
// file, or one of the piece files beside it (a header's FileName could name
// one of them). Only existing files can collide.
bool OverwritesInput(const RebuildSession& session, const std::string& outputPath) {
  const platform::FileId output = platform::IdOf(outputPath);
  if (!output.Valid) return false;
  // The set's checksum file is read before the rebuild and is one of the
  // set's files: never replaced by the output, whatever the case of the
  // names where the file system ignores case.
  if (output == platform::IdOf(session.SelfPath) || output == platform::IdOf(ChecksumFilePath(session.SelfPath)))
    return true;
  const auto stops = platform::NativePathRules.ExtensionStops;
  // A piece file behind a missing one is still an input (the missing one is
  // asked for), so the output's own name is checked as well as the run of
  // pieces that are there, which catches other names for them.
  if (const std::int32_t n = PieceNumberIn(outputPath);
      n > 0 && platform::IdOf(PieceFileName(session.SelfPath, n, stops)) == output)
    return true;
  for (std::int32_t n = 1; n < std::numeric_limits<std::int32_t>::max(); ++n) {
    const platform::FileId piece = platform::IdOf(PieceFileName(session.SelfPath, n, stops));
    if (!piece.Valid) break;
    if (piece == output) return true;
  }
  return false;
}

std::int32_t ProgressOf(std::int64_t written) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(written, std::numeric_limits<std::int32_t>::max()));
}

std::error_code AppendThroughMemory(platform::File& piece, std::int64_t length, platform::File& output,
                                    std::int64_t& written) {
  const auto size = static_cast<std::size_t>(length);
  std::unique_ptr<std::byte[]> memory(new (std::nothrow) std::byte[size]);
  if (!memory) return std::make_error_code(std::errc::not_enough_memory);
  std::error_code ec;
  if (piece.Read(memory.get(), size, ec) != size) return ec ? ec : EndedEarly();
  piece.Close();  // the piece is closed before the output is written
  for (std::size_t done = 0; done < size;) {
    const std::size_t chunk = std::min(size - done, CopyBufferSize);
    if ((ec = output.Write(memory.get() + done, chunk))) return ec;
    done += chunk;
    written += static_cast<std::int64_t>(chunk);
  }
  return {};
}

// Why the join failed, kept in the session: assigned in place, which the
// Windows stub's size budget notices.
void KeepFailure(RebuildSession& session, std::error_code error, const std::string& path, bool byObserver = false) {
  session.Failure.Error = error;
  session.Failure.Path = path;
  session.FailureByObserver = byObserver;
}

}  // namespace

bool CopyFirstPiece(RebuildSession& session, platform::File& output, std::int64_t& written) {
  std::error_code ec;
  platform::File self = platform::File::OpenRead(session.SelfPath, platform::Sharing::Read, ec);
  const std::int64_t length = ec ? 0 : self.Length(ec);
  // A signed self-build file's first piece ends where its signature starts.
  std::optional<std::int64_t> end;
  if (!ec) end = SelfBuildDataEnd(self, length, session.HeaderOffset + HeaderSize, session.Header.TotalSize(), ec);
  if (!ec && !end) ec = JoinError::DamagedSignature;
  if (!ec) ec = self.Seek(session.FirstPieceOffset);
  const std::int64_t count = ec ? 0 : *end - session.HeaderOffset - HeaderSize;
  if (!ec && count < 0) ec = std::make_error_code(std::errc::io_error);  // the file ends inside its header
  if (!ec && session.Options.RefuseLongPieces && count > session.Header.TotalSize()) ec = JoinError::PieceTooLong;
  if (!ec) {
    if (RebuildObserver* observer = session.Options.Observer) observer->BeginPiece(0, session.SelfPath, count);
    ec = CopyThrough(self, count, output, written, session.Options);
    if (!ec && session.Options.Observer && (ec = session.Options.Observer->EndPiece())) {
      KeepFailure(session, ec, session.SelfPath, true);
      return false;
    }
  }
  if (ec) KeepFailure(session, ec, session.SelfPath);
  return !ec;
}

std::error_code AppendPieceStreamed(platform::File& piece, std::int64_t length, platform::File& output,
                                    std::int64_t& written, const JoinOptions& options) {
  return CopyThrough(piece, length, output, written, options);
}

std::error_code AppendPieceAllOrNothing(platform::File& piece, std::int64_t length, platform::File& output,
                                        std::int64_t& written, const JoinOptions& options) {
  // Of a piece that fails, nothing may stay in the output: it is cut back
  // to where the piece began. Copied inside the system where it can be;
  // elsewhere the piece is read whole into memory before any of it is
  // written, so a failed read never reaches the output at all.
  const std::int64_t start = written;
  std::error_code ec;
  if (options.Observer) {
    // The bytes pass through the program to be seen; through the copy
    // buffer, so that a checked rebuild holds no piece whole.
    ec = CopyThrough(piece, length, output, written, options);
  } else {
    ec = length == 0 || !platform::CopiesInsideSystem ? std::make_error_code(std::errc::not_supported)
                                                      : output.CopyFrom(piece, length, written);
    if (ec == std::errc::not_supported) ec = AppendThroughMemory(piece, length, output, written);
  }
  if (ec && written != start) {
    written = start;
    if (!output.Truncate(start)) output.Seek(start);
  }
  return ec;
}

namespace {

// Opens a piece once: its type, identity and length are taken from the
// same handle that is then copied, so a piece swapped for another file
// between two steps cannot slip past the checks. Without sharing modes
// nothing stops a piece path from naming the output being written, which
// would read the output into itself; such a piece fails.
platform::File OpenPiece(const std::string& path, const platform::File& output, const std::string& outputPath,
                         std::int64_t& length, std::error_code& ec) {
  platform::File piece = platform::File::OpenRead(path, platform::Sharing::None, ec);
  if (ec) return {};
  length = piece.Length(ec);
  if (ec) return {};
  // Where no identity can be had, the system's own sharing modes are left
  // to refuse a second open of the output.
  const platform::FileId id = piece.Id();
  // Nor may a piece be the file under the output's final name, which the
  // rebuilt file replaces (a piece found in another folder, or picked in a
  // dialog): a set would end as its own wrong rebuild.
  if (id.Valid && (id == output.Id() || id == platform::IdOf(outputPath))) {
    ec = JoinError::PieceIsTheOutput;
    return {};
  }
  return piece;
}

// The reason the output cannot be created under outputPath, before
// anything is written.
std::error_code RefuseOutput(const RebuildSession& session, const std::string& outputPath) {
  if (outputPath.empty()) return JoinError::NoOutputName;
  if (OverwritesInput(session, outputPath)) return JoinError::OutputIsAnInput;
  if (platform::NamesOtherFile(outputPath)) return JoinError::OutputNamesOtherFile;
  // Said before the rebuild rather than after it, at the move.
  if (!session.Options.ReplaceExisting && platform::ProbeMoveWithoutReplace(outputPath))
    return JoinError::CannotKeepExisting;
  return {};
}

class JoinCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "rebuild"; }
  std::string message(int value) const override {
    switch (static_cast<JoinError>(value)) {
      case JoinError::OutputIsAnInput: return "it is the self-build file, one of its piece files or its checksum file";
      case JoinError::OutputNamesOtherFile: return "the system resolves that name to a file of another name";
      case JoinError::NotAFile: return "it is not a regular file (a link, folder, device or FIFO)";
      case JoinError::PieceIsTheOutput: return "it is the file being rebuilt";
      case JoinError::PieceTooLong: return "it holds more than the rest of the size the header gives";
      case JoinError::NegativeTotalSize: return "the header gives a negative size";
      case JoinError::NoOutputName: return "there is no valid output file name";
      case JoinError::TooManyPieces: return "there are more pieces than can be counted";
      case JoinError::DamagedSignature: return "its signature's certificate table does not end the file";
      case JoinError::CannotKeepExisting:
        return "its folder's file system can move a file into place only by replacing a file of that name, "
               "had one appeared meanwhile";
    }
    return "unknown rebuild error";
  }
};

}  // namespace

const std::error_category& JoinCategory() {
  static const JoinCategoryImpl category;
  return category;
}

std::error_code make_error_code(JoinError error) { return {static_cast<int>(error), JoinCategory()}; }

bool JoinPieces(RebuildSession& session, RebuildHost& host, const std::string& outputPath) {
  session.OutputPath = outputPath;
  session.Failure = {};
  session.FailureByObserver = false;
  session.Written = 0;
  const JoinOptions& options = session.Options;
  // The rebuild writes a new file beside the output's name and moves it
  // over that name only when it is complete and on the disk: a file the
  // user had under that name is never cut short by a rebuild that fails.
  PendingOutput pending;
  std::error_code ec = options.DiscardOutput ? pending.OpenDiscard() : RefuseOutput(session, outputPath);
  if (!ec && !options.DiscardOutput) ec = pending.Open(outputPath);
  if (ec) {
    KeepFailure(session, ec, outputPath);
    host.ShowInfo(messages::Error30);
    return false;
  }
  platform::File& output = pending.File();
  host.SetBusyCursor(true);

  // Every way out closes the output and ends the busy cursor; a failure is
  // reported after that, error 11 before it. What a stopped or failed
  // rebuild wrote stays under the output's name only where no file had it.
  std::int64_t written = 0;
  auto finish = [&] {
    session.Written = written;
    pending.Abandon(options.KeepIncomplete);
    host.SetBusyCursor(false);
  };
  // Data that the observer found wrong is not left behind under any name,
  // and the observer's owner says what differs.
  auto end = [&](std::error_code error, const std::string& path, bool byObserver) {
    KeepFailure(session, error, path, byObserver);
    // A failure that a damaged piece may have led to is the piece's.
    if (!byObserver && options.Observer && error != std::errc::operation_canceled)
      if (const std::error_code differs = options.Observer->CheckSoFar()) {
        byObserver = true;
        KeepFailure(session, differs, outputPath, byObserver);
      }
    session.Written = written;
    pending.Abandon(options.KeepIncomplete && !byObserver);
    host.SetBusyCursor(false);
    if (!byObserver) host.ShowInfo(messages::Error30);
    return false;
  };
  auto fail = [&](std::error_code error, const std::string& path) { return end(error, path, false); };
  auto refused = [&](std::error_code error, const std::string& path) { return end(error, path, true); };

  const std::int32_t totalSize = session.Header.TotalSize();
  if (totalSize < 0) return fail(JoinError::NegativeTotalSize, session.SelfPath);
  host.SetProgressRange(totalSize);
  host.SetProgressPosition(0);
  session.UsedPieces.clear();
  if (options.ReserveSpace && (ec = output.Reserve(totalSize)) && ec != std::errc::not_supported)
    return fail(ec, outputPath);

  host.ProcessPendingEvents();
  if (session.StopRequested) {
    finish();
    return false;
  }
  if (!CopyFirstPiece(session, output, written)) {
    if (session.FailureByObserver) return refused(session.Failure.Error, session.Failure.Path);
    host.ShowInfo(session.Failure.Error == JoinError::DamagedSignature ? messages::DamagedSignature
                                                                      : messages::Error11);
    finish();
    return false;
  }
  host.SetProgressPosition(ProgressOf(written));

  // Equality, not "less than": an output that passed TotalSize inside a piece
  // goes on asking for pieces and never counts as complete.
  for (std::int32_t n = 0; written != totalSize;) {
    if (n == std::numeric_limits<std::int32_t>::max()) return fail(JoinError::TooManyPieces, session.SelfPath);
    ++n;
    std::string path = options.Pieces && static_cast<std::size_t>(n) <= options.Pieces->size()
                           ? (*options.Pieces)[static_cast<std::size_t>(n) - 1]
                           : PieceFileName(session.SelfPath, n, platform::NativePathRules.ExtensionStops);
    host.ProcessPendingEvents();
    if (session.StopRequested) {
      finish();
      return false;
    }
    if (!platform::FileExists(path)) {
      if (options.Observer && (ec = options.Observer->CheckSoFar())) return refused(ec, outputPath);
      path = host.LocatePiece(path);
    }
    session.UsedPieces.push_back(path);

    std::int64_t length = 0;
    platform::File piece = OpenPiece(path, output, outputPath, length, ec);
    if (ec) return fail(ec, path);
    if (options.RefuseLongPieces && length > totalSize - written) return fail(JoinError::PieceTooLong, path);
    if (options.Observer) options.Observer->BeginPiece(n, path, length);
    ec = length > LargePieceThreshold ? AppendPieceStreamed(piece, length, output, written, options)
                                      : AppendPieceAllOrNothing(piece, length, output, written, options);
    if (ec) return fail(ec, path);
    if (options.Observer && (ec = options.Observer->EndPiece())) return refused(ec, path);
    host.SetProgressPosition(ProgressOf(written));
  }
  // Only a file that is whole, flushed and in place counts as rebuilt.
  if (options.Observer && (ec = options.Observer->Complete())) return refused(ec, outputPath);
  // A command interrupted by now still ends with nothing in place.
  if (options.OnProgress && !options.OnProgress(written))
    return fail(std::make_error_code(std::errc::operation_canceled), outputPath);
  if (!options.DiscardOutput) {
    ec = pending.Flush();
    // The flush can take long: a command interrupted during it still ends
    // with nothing in place.
    if (!ec && options.OnProgress && !options.OnProgress(written)) ec = std::make_error_code(std::errc::operation_canceled);
    if (ec) return fail(ec, outputPath);
    // A Stop pressed while the last piece was copied or the file flushed is
    // honoured too: nothing is placed, so nothing is deleted either.
    host.ProcessPendingEvents();
    if (session.StopRequested) {
      finish();
      return false;
    }
    if ((ec = pending.Place(options.ReplaceExisting))) return fail(ec, outputPath);
  }
  session.Written = written;
  host.SetBusyCursor(false);
  return true;
}
