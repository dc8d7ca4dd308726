// The piece joiner: the first piece out of the self-build file, then the
// piece files .001, .002, ... until the output holds exactly TotalSize bytes.
#include <array>
#include <charconv>
#include <limits>
#include <memory>
#include <new>

#include "container/PieceNames.h"
#include "rebuild/Messages.h"
#include "rebuild/PendingOutput.h"
#include "rebuild/Rebuild.h"

namespace {

std::error_code EndedEarly() { return std::make_error_code(std::errc::io_error); }

// Copies count bytes from source's position to the output's end: inside the
// system where it can, else through the copy buffer. Either way no more than
// CopyBufferSize bytes of the source are ever held in the program's memory.
std::error_code CopyThrough(platform::File& source, std::int64_t count, platform::File& output,
                            std::int64_t& written) {
  if (count == 0) return {};
  const std::error_code direct = output.CopyFrom(source, count, written);
  if (direct != std::errc::not_supported) return direct;
  std::array<std::byte, CopyBufferSize> buffer;
  while (count > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, CopyBufferSize));
    std::error_code ec;
    if (source.Read(buffer.data(), chunk, ec) != chunk) return ec ? ec : EndedEarly();
    if ((ec = output.Write(buffer.data(), chunk))) return ec;
    written += static_cast<std::int64_t>(chunk);
    count -= static_cast<std::int64_t>(chunk);
  }
  return {};
}

// The piece number that the extension of path spells (".003" is 3), or 0.
std::int32_t PieceNumberIn(std::string_view path) {
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos) return 0;
  const std::string_view digits = path.substr(dot + 1);
  if (digits.size() < 3 || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::int32_t n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return error == std::errc{} && end == digits.data() + digits.size() ? n : 0;
}

// The output must not replace a file the rebuild reads from: the self-build
// file, or one of the piece files beside it (a header's FileName could name
// one of them). Only existing files can collide.
bool OverwritesInput(const RebuildSession& session, const std::string& outputPath) {
  const platform::FileId output = platform::IdOf(outputPath);
  if (!output.Valid) return false;
  if (output == platform::IdOf(session.SelfPath)) return true;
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

}  // namespace

bool CopyFirstPiece(const RebuildSession& session, platform::File& output, std::int64_t& written) {
  std::error_code ec;
  platform::File self = platform::File::OpenRead(session.SelfPath, platform::Sharing::Read, ec);
  if (ec || self.Seek(session.FirstPieceOffset)) return false;
  const std::int64_t length = self.Length(ec);
  if (ec) return false;
  const std::int64_t count = length - session.HeaderOffset - HeaderSize;
  if (count < 0) return false;
  return !CopyThrough(self, count, output, written);
}

std::error_code AppendPieceStreamed(platform::File& piece, std::int64_t length, platform::File& output,
                                    std::int64_t& written) {
  return CopyThrough(piece, length, output, written);
}

std::error_code AppendPieceBuffered(platform::File& piece, std::int64_t length, platform::File& output,
                                    std::int64_t& written) {
  // Of a piece that fails, nothing may stay in the output: it is cut back
  // to where the piece began. Copied inside the system where it can be;
  // elsewhere the piece is read whole into memory before any of it is
  // written, so a failed read never reaches the output at all.
  const std::int64_t start = written;
  std::error_code ec = length == 0 ? std::error_code{} : output.CopyFrom(piece, length, written);
  if (ec == std::errc::not_supported) ec = AppendThroughMemory(piece, length, output, written);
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
platform::File OpenPiece(const std::string& path, const platform::File& output, std::int64_t& length,
                         std::error_code& ec) {
  platform::File piece = platform::File::OpenRead(path, platform::Sharing::None, ec);
  if (ec) return {};
  length = piece.Length(ec);
  if (ec) return {};
  // Where no identity can be had, the system's own sharing modes are left
  // to refuse a second open of the output.
  const platform::FileId id = piece.Id();
  if (id.Valid && id == output.Id()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  return piece;
}

}  // namespace

bool JoinPieces(RebuildSession& session, RebuildHost& host, const std::string& outputPath) {
  session.OutputPath = outputPath;
  // The rebuild writes a new file beside the output's name and moves it
  // over that name only when it is complete and on the disk: a file the
  // user had under that name is never cut short by a rebuild that fails.
  PendingOutput pending;
  if (outputPath.empty() || OverwritesInput(session, outputPath) || platform::NamesOtherFile(outputPath) ||
      pending.Open(outputPath)) {
    host.ShowInfo(messages::Error30);
    return false;
  }
  platform::File& output = pending.File();
  host.SetBusyCursor(true);

  // Every way out closes the output and ends the busy cursor; a failure is
  // reported after that, error 11 before it. What a stopped or failed
  // rebuild wrote stays under the output's name only where no file had it.
  auto finish = [&] {
    pending.Abandon(true);
    host.SetBusyCursor(false);
  };
  auto fail = [&] {
    finish();
    host.ShowInfo(messages::Error30);
    return false;
  };

  const std::int32_t totalSize = session.Header.TotalSize();
  if (totalSize < 0) return fail();
  host.SetProgressRange(totalSize);
  std::int64_t written = 0;
  host.SetProgressPosition(0);
  session.UsedPieces.clear();

  host.ProcessPendingEvents();
  if (session.StopRequested) {
    finish();
    return false;
  }
  if (!CopyFirstPiece(session, output, written)) {
    host.ShowInfo(messages::Error11);
    finish();
    return false;
  }
  host.SetProgressPosition(ProgressOf(written));

  // Equality, not "less than": an output that passed TotalSize inside a piece
  // goes on asking for pieces and never counts as complete.
  for (std::int32_t n = 0; written != totalSize;) {
    if (n == std::numeric_limits<std::int32_t>::max()) return fail();
    ++n;
    std::string path = PieceFileName(session.SelfPath, n, platform::NativePathRules.ExtensionStops);
    host.ProcessPendingEvents();
    if (session.StopRequested) {
      finish();
      return false;
    }
    if (!platform::FileExists(path)) path = host.LocatePiece(path);
    session.UsedPieces.push_back(path);

    std::error_code ec;
    std::int64_t length = 0;
    platform::File piece = OpenPiece(path, output, length, ec);
    if (ec) return fail();
    ec = length > LargePieceThreshold ? AppendPieceStreamed(piece, length, output, written)
                                      : AppendPieceBuffered(piece, length, output, written);
    if (ec) return fail();
    host.SetProgressPosition(ProgressOf(written));
  }
  // Only a file that is whole, flushed and in place counts as rebuilt.
  if (pending.Commit()) return fail();
  host.SetBusyCursor(false);
  return true;
}
