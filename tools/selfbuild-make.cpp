// selfbuild-make: cuts a file into a self-build file (a sealed stub, the
// header and the first piece) and the piece files .001, .002, ... beside it.
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "container/PieceNames.h"
#include "container/SelfBuildHeader.h"
#include "container/StubSeal.h"
#include "platform/Platform.h"

namespace {

constexpr std::string_view ToolName = "selfbuild-make";
constexpr std::string_view DefaultStubName = "selfbuild-stub";
constexpr std::int64_t FormatLimit = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t CopyBufferBytes = std::size_t{1} << 20;
// Existing outputs are listed up to this many; a long list only hides the message.
constexpr std::int64_t ListedExisting = 20;
// More piece files than anyone passes on; a plan beyond it is a mistake on
// the command line, and checking millions of names would take minutes.
constexpr std::int64_t MaxPieceFiles = 100000;

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

constexpr std::string_view HelpText = R"(Usage: selfbuild-make INPUT -o OUT [options]

Writes the self-build file OUT (a copy of the stub, the 445-byte header and
the first piece of INPUT) and the piece files that hold the rest of INPUT.
Running OUT rebuilds INPUT from the first piece and the piece files.

Options:
  -o OUT                 the self-build file to write (required)
  --stub STUB            the stub to copy; by default selfbuild-stub in the
                         folder of this tool. It must be a sealed stub: one
                         whose recorded length is its file length.
  --piece-size BYTES     every piece holds BYTES; the last may be shorter.
                         With --first-piece, only the piece files.
  --pieces N             cut into N pieces in all: the first piece inside
                         OUT and N-1 piece files, as equal in size as
                         possible (the larger ones first). A piece file
                         is never empty, so N is at most INPUT's size.
                         At most 100000 piece files are written.
  --first-piece BYTES    the size of the first piece (0 is allowed); the rest
                         is cut by --piece-size or --pieces (N then counts
                         the first piece too), or with neither of them goes
                         whole into piece file 1.
  --title T              title shown by the rebuild window (at most 50 bytes)
  --info T               description (at most 255 bytes). Lines are separated
                         by CR LF in the file: a lone LF in T is stored as
                         CR LF, and counts as two bytes.
  --file-name NAME       the name the file is rebuilt under (at most 50
                         bytes); default: INPUT's own name. A plain file name:
                         no folder, no '/' or '\', no control characters;
                         for a Windows stub also no ':' and no device name
                         such as CON or NUL.txt.
  --target-dir DIR       the Build To folder offered by default (at most 80
                         bytes); empty: the rebuild offers the temporary
                         folder.
  --auto-build           start the rebuild as soon as the window shows
  --delete-after-build   tick Delete After Build (delete the piece files
                         after a successful rebuild)
  --force                replace OUT and piece files that already exist;
                         piece files of an earlier, longer set under the
                         same name (the numbers after this set's last) are
                         removed once the new set is in place
  -h, --help             show this text
  --                     end of options (for an INPUT starting with '-')
Options with a value also take the form --option=value.

Without --piece-size and --pieces, the first piece holds all of INPUT and no
piece file is written. BYTES is a whole number, optionally followed by k, M
or G (either case) for 1024, 1024^2 or 1024^3 bytes: 650M, 1440k.

Piece files: OUT with its extension replaced by .001, .002, ... (at least
three digits: .010, .100, .1000); an OUT without extension gets the suffix
appended. dir/Photos.exe gives dir/Photos.001, dir/Photos.002, ...

Limits of the format: INPUT, OUT and every piece file are at most
2147483647 bytes. Text is stored as the bytes given, never cut: a longer
text is refused. Field capacities in bytes: title 50, info 255,
file name 50, target dir 80.

Nothing is written unless all is: every file is first written into a hidden
temporary folder inside OUT's folder and moved into place only when all are
complete. OUT is executable (mode 0777 less the umask), piece files are
not (0666 less the umask). INPUT and the stub must be regular files.
Ctrl-C or a termination signal stops the run at any point before the files
are moved into place and removes what was written.

Exit status: 0 done, 2 the command line is wrong (unknown option, missing or
bad value, conflicting options, a text too long for its field, a file name
that is not plain), 1 any other failure.
)";

struct Problem {
  int Exit = ExitFailure;
  std::string Text;
};
// Every step either succeeds (nothing) or says why it cannot go on.
using Outcome = std::optional<Problem>;

Outcome Fail(std::string text) { return Problem{ExitFailure, std::move(text)}; }
Outcome Usage(std::string text) { return Problem{ExitUsage, std::move(text)}; }

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// A signal only records its number; every loop of the run looks at it, the
// temporaries are removed on the ordinary failure path, and main ends the
// process by the same signal so that a calling shell sees how it ended.
volatile std::sig_atomic_t Interrupted = 0;
extern "C" void OnSignal(int sig) {
  if (Interrupted == 0) Interrupted = sig;
}

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : Fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      Fd = std::exchange(other.Fd, -1);
    }
    return *this;
  }
  int Get() const { return Fd; }
  bool Valid() const { return Fd >= 0; }
  // Closes the descriptor; the close's own error, which can carry a failed
  // write on some file systems, is returned.
  int Close() {
    int result = 0;
    if (Fd >= 0 && ::close(Fd) != 0) result = errno;
    Fd = -1;
    return result;
  }
  void Reset() { (void)Close(); }

 private:
  int Fd = -1;
};

// ---- Command line ----------------------------------------------------------

struct Options {
  std::string Input;
  std::string Out;
  std::optional<std::string> Stub;
  std::optional<std::int64_t> PieceSize;
  std::optional<std::int64_t> Pieces;
  std::optional<std::int64_t> FirstPiece;
  std::optional<std::string> Title;
  std::optional<std::string> Info;
  std::optional<std::string> FileName;
  std::optional<std::string> TargetDir;
  bool AutoBuild = false;
  bool DeleteAfterBuild = false;
  bool Force = false;
  bool Help = false;
};

enum class Digits { Ok, Junk, TooLarge };

// Decimal digits and nothing else; a number above the format limit is
// TooLarge (and stops growing, so it never wraps).
Digits ParseDigits(std::string_view text, std::uint64_t& number) {
  if (text.empty()) return Digits::Junk;
  number = 0;
  bool tooLarge = false;
  for (char c : text) {
    if (c < '0' || c > '9') return Digits::Junk;
    if (!tooLarge) number = number * 10 + static_cast<std::uint64_t>(c - '0');
    tooLarge = tooLarge || number > static_cast<std::uint64_t>(FormatLimit);
  }
  return tooLarge ? Digits::TooLarge : Digits::Ok;
}

// A byte count: decimal digits, optionally followed by one of the suffixes
// k, M, G (1024-based, either case). No sign, no spaces, no fraction.
Outcome ParseBytes(std::string_view option, std::string_view text, bool zeroAllowed, std::int64_t& value) {
  std::string_view digits = text;
  std::uint64_t unit = 1;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'k': case 'K': unit = std::uint64_t{1} << 10; break;
      case 'm': case 'M': unit = std::uint64_t{1} << 20; break;
      case 'g': case 'G': unit = std::uint64_t{1} << 30; break;
      default: break;
    }
    if (unit != 1) digits.remove_suffix(1);
  }
  const std::string name(option);
  std::uint64_t number = 0;
  const Digits parsed = ParseDigits(digits, number);
  if (parsed == Digits::Junk)
    return Usage(name + " " + Quoted(text) +
                 " is not a size: give a whole number of bytes, optionally followed by k, M or G");
  if (parsed == Digits::TooLarge || number > static_cast<std::uint64_t>(FormatLimit) / unit)
    return Usage(name + " " + std::string(text) +
                 " is more than 2147483647 bytes, the largest size the format records");
  if (number == 0 && !zeroAllowed) return Usage(name + " must be at least 1 byte");
  value = static_cast<std::int64_t>(number * unit);
  return {};
}

Outcome ParseCount(std::string_view option, std::string_view text, std::int64_t& value) {
  const std::string name(option);
  std::uint64_t number = 0;
  const Digits parsed = ParseDigits(text, number);
  if (parsed == Digits::Junk) return Usage(name + " " + Quoted(text) + " is not a whole number of pieces");
  if (number == 0) return Usage(name + " must be at least 1");
  // The first piece and the piece files.
  if (parsed == Digits::TooLarge || number > static_cast<std::uint64_t>(MaxPieceFiles) + 1)
    return Usage(name + " " + std::string(text) + " is too many: at most " + std::to_string(MaxPieceFiles + 1) +
                 " pieces (the first piece and " + std::to_string(MaxPieceFiles) + " piece files)");
  value = static_cast<std::int64_t>(number);
  return {};
}

Outcome ParseArguments(int argc, char** argv, Options& options) {
  std::vector<std::string_view> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    if (arg.starts_with("--")) {
      if (auto eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    }

    auto flag = [&](bool& target) -> Outcome {
      if (inlineValue) return Usage(std::string(name) + " takes no value");
      target = true;
      return {};
    };
    std::string_view value;
    auto takeValue = [&]() -> Outcome {
      if (inlineValue) {
        value = *inlineValue;
        return {};
      }
      if (i + 1 >= argc) return Usage(std::string(name) + " needs a value");
      value = argv[++i];
      return {};
    };
    auto text = [&](std::optional<std::string>& target) -> Outcome {
      if (target) return Usage(std::string(name) + " is given twice");
      if (auto p = takeValue()) return p;
      target = std::string(value);
      return {};
    };
    auto bytes = [&](std::optional<std::int64_t>& target, bool zeroAllowed, bool count = false) -> Outcome {
      if (target) return Usage(std::string(name) + " is given twice");
      if (auto p = takeValue()) return p;
      std::int64_t v = 0;
      if (auto p = count ? ParseCount(name, value, v) : ParseBytes(name, value, zeroAllowed, v)) return p;
      target = v;
      return {};
    };

    Outcome problem;
    if (name == "-h" || name == "--help") problem = flag(options.Help);
    else if (name == "-o") {
      if (!options.Out.empty()) return Usage("-o is given twice");
      problem = takeValue();
      if (!problem && value.empty()) problem = Usage("-o needs a file name");
      if (!problem) options.Out = std::string(value);
    } else if (name == "--stub") problem = text(options.Stub);
    else if (name == "--piece-size") problem = bytes(options.PieceSize, false);
    else if (name == "--first-piece") problem = bytes(options.FirstPiece, true);
    else if (name == "--pieces") problem = bytes(options.Pieces, false, true);
    else if (name == "--title") problem = text(options.Title);
    else if (name == "--info") problem = text(options.Info);
    else if (name == "--file-name") problem = text(options.FileName);
    else if (name == "--target-dir") problem = text(options.TargetDir);
    else if (name == "--auto-build") problem = flag(options.AutoBuild);
    else if (name == "--delete-after-build") problem = flag(options.DeleteAfterBuild);
    else if (name == "--force") problem = flag(options.Force);
    else problem = Usage("unknown option " + std::string(name));
    if (problem) return problem;
  }
  if (options.Help) return {};

  if (positional.empty()) return Usage("no INPUT given");
  if (positional.size() > 1) return Usage("more than one INPUT given: " + std::string(positional[1]));
  options.Input = std::string(positional[0]);
  if (options.Out.empty()) return Usage("no output given: name the self-build file with -o OUT");
  if (options.Stub && options.Stub->empty()) return Usage("--stub needs a file name");
  if (options.PieceSize && options.Pieces)
    return Usage("--piece-size and --pieces cannot be used together: choose one way of cutting");
  return {};
}

// ---- Header text -----------------------------------------------------------

// The format separates lines with CR LF; an LF without its CR is given one.
std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

Outcome CheckCapacity(std::string_view option, std::string_view field, std::string_view text, std::size_t capacity,
                      std::string_view note = {}) {
  if (text.size() <= capacity) return {};
  return Usage(std::string(option) + " is " + std::to_string(text.size()) + " bytes" + std::string(note) + "; the " +
               std::string(field) + " field holds at most " + std::to_string(capacity));
}

// ---- Files -----------------------------------------------------------------

struct Identity {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool Valid = false;
  bool operator==(const Identity& other) const {
    return Valid && other.Valid && Device == other.Device && Inode == other.Inode;
  }
};

Identity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino, true}; }

// The file a path names, and the entry itself when that is a symbolic link.
struct Identities {
  Identity Target;
  Identity Entry;
};

Identities IdentitiesOf(const std::string& path) {
  Identities ids;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ids.Target = IdentityOf(st);
  if (::lstat(path.c_str(), &st) == 0) ids.Entry = IdentityOf(st);
  return ids;
}

// Reads until size bytes have arrived or the file ends; -1 with errno set on
// an error or an interrupt.
ssize_t ReadFull(int fd, char* buffer, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    if (Interrupted != 0) {
      errno = EINTR;
      return -1;
    }
    const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

int WriteFull(int fd, const char* buffer, std::size_t size) {
  while (size > 0) {
    if (Interrupted != 0) return EINTR;
    const ssize_t put = ::write(fd, buffer, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return EIO;
    buffer += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

std::string InterruptedOr(int error) { return Interrupted != 0 ? "interrupted" : ErrnoText(error); }

// Opens a file for reading that must be a regular file. The open does not
// wait: a FIFO would block it until a writer came, for ever if none does.
Outcome OpenRegular(const std::string& path, std::string_view what, UniqueFd& fd, struct stat& st) {
  fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) return Fail("cannot open " + std::string(what) + " " + path + ": " + ErrnoText(errno));
  if (::fstat(fd.Get(), &st) != 0) return Fail("cannot read " + std::string(what) + " " + path + ": " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return Fail(std::string(what) + " " + path + " is not a regular file");
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Fail("cannot read " + std::string(what) + " " + path + ": " + ErrnoText(errno));
  return {};
}

// ---- The stub --------------------------------------------------------------

struct Stub {
  std::string Path;
  UniqueFd Fd;
  std::int64_t Length = 0;
  bool WindowsProgram = false;
  Identities Ids;
};

Outcome FindDefaultStub(std::string& path) {
  const std::string own = platform::OwnPath();
  const std::filesystem::path folder = std::filesystem::path(own).parent_path();
  if (own.empty() || folder.empty())
    return Fail("cannot tell where this tool lies, so no stub is found beside it: name the stub with --stub STUB");
  path = (folder / DefaultStubName).string();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return Fail("no stub found beside this tool (looked for " + path + "): name the stub with --stub STUB");
  return {};
}

// The stub must hold the seal exactly once, and the length sealed into it
// must be its file length: that length is where the stub reads its header.
// The file is scanned through the copy buffer.
Outcome CheckSeal(Stub& stub, std::vector<char>& buffer) {
  StubSealScanner scanner;
  for (std::int64_t offset = 0; offset < stub.Length;) {
    const ssize_t got = ReadFull(stub.Fd.Get(), buffer.data(), buffer.size(), offset);
    if (got < 0) return Fail("cannot read the stub " + stub.Path + ": " + InterruptedOr(errno));
    if (got == 0) break;
    offset += got;
    scanner.Feed(std::as_bytes(std::span(buffer.data(), static_cast<std::size_t>(got))));
  }
  const std::size_t count = scanner.MarkerCount();
  const std::string notSealed = stub.Path + " is not a sealed stub: ";
  if (count == 0) return Fail(notSealed + "it holds no length seal");
  if (count > 1) return Fail(notSealed + "it holds the seal marker " + std::to_string(count) + " times, not once");
  const auto lengthAt = static_cast<std::int64_t>(*scanner.FirstLengthAt());
  std::array<std::byte, 4> field{};
  if (lengthAt + 4 > stub.Length ||
      ReadFull(stub.Fd.Get(), reinterpret_cast<char*>(field.data()), field.size(), lengthAt) != 4)
    return Fail(notSealed + "its seal is cut off at the end of the file");
  const std::uint32_t sealed = ReadLittleEndian32(field, 0);
  if (sealed != static_cast<std::uint64_t>(stub.Length))
    return Fail(notSealed + "it is sealed for " + std::to_string(sealed) + " bytes but is " +
                std::to_string(stub.Length) + " bytes");

  char start[2] = {};
  if (ReadFull(stub.Fd.Get(), start, 2, 0) == 2) stub.WindowsProgram = start[0] == 'M' && start[1] == 'Z';
  return {};
}

Outcome OpenStub(const Options& options, Stub& stub, std::vector<char>& buffer) {
  if (options.Stub) stub.Path = *options.Stub;
  else if (auto p = FindDefaultStub(stub.Path)) return p;

  struct stat st;
  if (auto p = OpenRegular(stub.Path, "the stub", stub.Fd, st)) return p;
  stub.Length = st.st_size;
  stub.Ids = IdentitiesOf(stub.Path);
  return CheckSeal(stub, buffer);
}

// ---- The input -------------------------------------------------------------

struct Input {
  UniqueFd Fd;
  std::int64_t Length = 0;
  Identities Ids;
};

// The size is checked on the open file before a byte is read, so a file too
// large for the format costs nothing.
Outcome OpenInput(const std::string& path, Input& input) {
  struct stat st;
  if (auto p = OpenRegular(path, "the input", input.Fd, st)) return p;
  if (st.st_size > FormatLimit)
    return Fail("the input " + path + " is " + std::to_string(st.st_size) +
                " bytes; a self-build file can rebuild at most 2147483647 bytes");
  input.Length = st.st_size;
  input.Ids = IdentitiesOf(path);
  return {};
}

// ---- Cutting ---------------------------------------------------------------

// How the input is cut: the first piece, then Files piece files. Piece file n
// holds Base bytes, one more when n <= Extra; with a fixed piece size the
// last one holds what is left.
struct Plan {
  std::int64_t Total = 0;
  std::int64_t First = 0;
  std::int64_t Files = 0;
  std::int64_t Base = 0;
  std::int64_t Extra = 0;
  bool FixedSize = false;

  std::int64_t FileSize(std::int64_t n) const {
    if (FixedSize) return n < Files ? Base : Total - First - (Files - 1) * Base;
    return Base + (n <= Extra ? 1 : 0);
  }
};

void SplitEvenly(Plan& plan, std::int64_t rest, std::int64_t files) {
  plan.Files = files;
  plan.Base = files == 0 ? 0 : rest / files;
  plan.Extra = files == 0 ? 0 : rest % files;
}

void SplitBySize(Plan& plan, std::int64_t rest, std::int64_t size) {
  plan.FixedSize = true;
  plan.Base = size;
  plan.Files = (rest + size - 1) / size;
}

// Every piece file holds at least one byte: the rebuild stops reading at the
// total size, so an empty piece file at the end would never be read.
Outcome MakePlan(const Options& options, std::int64_t total, Plan& plan) {
  plan.Total = total;
  if (options.FirstPiece) {
    plan.First = std::min(*options.FirstPiece, total);
    const std::int64_t rest = total - plan.First;
    if (options.PieceSize) {
      SplitBySize(plan, rest, *options.PieceSize);
    } else if (options.Pieces) {
      const std::int64_t files = *options.Pieces - 1;
      if (rest > 0 && files == 0)
        return Fail("--pieces 1 with --first-piece " + std::to_string(*options.FirstPiece) + " leaves " +
                    std::to_string(rest) + " bytes with no piece file to hold them");
      if (rest < files)
        return Fail("after the first piece of " + std::to_string(plan.First) + " bytes, " + std::to_string(rest) +
                    " bytes are left: too few for " + std::to_string(files) + " piece files of at least one byte");
      SplitEvenly(plan, rest, files);
    } else {
      SplitEvenly(plan, rest, rest > 0 ? 1 : 0);
    }
  } else if (options.PieceSize) {
    plan.First = std::min(*options.PieceSize, total);
    SplitBySize(plan, total - plan.First, *options.PieceSize);
  } else if (options.Pieces) {
    const std::int64_t pieces = *options.Pieces;
    if (total < pieces && pieces > 1)
      return Fail("the input has " + std::to_string(total) + " bytes: too few for " + std::to_string(pieces) +
                  " pieces of at least one byte");
    plan.First = total / pieces + (total % pieces != 0 ? 1 : 0);
    SplitEvenly(plan, total - plan.First, pieces - 1);
  } else {
    plan.First = total;
  }
  if (plan.Files > MaxPieceFiles)
    return Fail("this would write " + std::to_string(plan.Files) + " piece files; at most " +
                std::to_string(MaxPieceFiles) + " are written: choose a larger --piece-size");
  return {};
}

// ---- Output ----------------------------------------------------------------

struct Destination {
  std::string Out;
  std::string Folder;
  std::string PiecePath(std::int64_t n) const {
    return PieceFileName(Out, static_cast<std::int32_t>(n), platform::NativePathRules.ExtensionStops);
  }
};

// Refuses outputs that would replace the input or the stub (even with
// --force), that are folders, or that exist when --force is not given.
Outcome CheckDestinations(const Options& options, const Destination& dest, const Plan& plan, const Input& input,
                          const Stub& stub) {
  std::vector<std::string> existing;
  std::int64_t existingCount = 0;
  auto check = [&](const std::string& path, std::string_view what) -> Outcome {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {};
    const Identity entry = IdentityOf(st);
    for (const Identity& id : {input.Ids.Target, input.Ids.Entry})
      if (entry == id)
        return Fail(std::string(what) + " " + path + " is the input " + options.Input + "; it would be destroyed");
    for (const Identity& id : {stub.Ids.Target, stub.Ids.Entry})
      if (entry == id)
        return Fail(std::string(what) + " " + path + " is the stub " + stub.Path + "; it would be destroyed");
    if (S_ISDIR(st.st_mode)) return Fail(std::string(what) + " " + path + " is a folder");
    if (++existingCount <= ListedExisting) existing.push_back(path);
    return {};
  };

  if (auto p = check(dest.Out, "the output")) return p;
  for (std::int64_t n = 1; n <= plan.Files; ++n) {
    if (Interrupted != 0) return Fail("interrupted; nothing was written");
    const std::string piece = dest.PiecePath(n);
    if (piece == dest.Out)
      return Fail("the output " + dest.Out + " has the name of its own piece file " + std::to_string(n) +
                  ": choose another extension for OUT");
    if (auto p = check(piece, "the piece file")) return p;
  }
  if (existingCount == 0 || options.Force) return {};

  std::string text = existingCount == 1 ? "this file already exists" : "these files already exist";
  text += " (give --force to replace them):";
  for (const auto& path : existing) text += "\n  " + path;
  if (existingCount > ListedExisting) text += "\n  and " + std::to_string(existingCount - ListedExisting) + " more";
  return Fail(text);
}

// The files are written into a private folder inside OUT's folder, on the
// same file system, so that each one is moved into place by a rename.
class WorkFolder {
 public:
  ~WorkFolder() { Discard(); }
  Outcome Create(const std::string& folder) {
    std::string pattern = folder + "/.selfbuild-make-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      return Fail("cannot create files in the folder " + folder + ": " + ErrnoText(errno));
    Path = pattern;
    return {};
  }
  std::string FilePath(std::int64_t n) const { return Path + "/" + std::to_string(n); }
  void Discard() {
    if (Path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
    Path.clear();
  }

 private:
  std::string Path;
};

Outcome CopyRange(int from, std::int64_t offset, std::int64_t count, int to, std::vector<char>& buffer,
                  std::string_view source, const std::string& target) {
  while (count > 0) {
    const auto chunk = static_cast<std::size_t>(std::min(count, static_cast<std::int64_t>(buffer.size())));
    const ssize_t got = ReadFull(from, buffer.data(), chunk, offset);
    if (got < 0) return Fail("cannot read " + std::string(source) + ": " + InterruptedOr(errno));
    if (static_cast<std::size_t>(got) != chunk)
      return Fail(std::string(source) + " became shorter while it was read; nothing was written");
    if (int error = WriteFull(to, buffer.data(), chunk))
      return Fail("cannot write " + target + ": " + InterruptedOr(error));
    offset += got;
    count -= got;
  }
  return {};
}

// Creates one file of the set in the work folder; fill writes its content.
// The data is flushed to the disk before the file counts as complete, since
// some file systems report a full disk only then.
template <typename Fill>
Outcome WriteFile(const std::string& tempPath, const std::string& finalPath, mode_t mode, Fill fill) {
  UniqueFd fd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return Fail("cannot create " + finalPath + ": " + ErrnoText(errno));
  if (auto p = fill(fd.Get())) return p;
  if (::fchmod(fd.Get(), mode) != 0)
    return Fail("cannot set the permissions of " + finalPath + ": " + ErrnoText(errno));
  if (::fsync(fd.Get()) != 0) return Fail("cannot write " + finalPath + ": " + ErrnoText(errno));
  if (int error = fd.Close()) return Fail("cannot write " + finalPath + ": " + ErrnoText(error));
  return {};
}

// Moves a finished file into place; without --force it never replaces a file
// that appeared since the check.
int PlaceFile(const std::string& from, const std::string& to, bool replace) {
  if (!replace) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system cannot refuse to replace: check, then rename.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  }
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void SyncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) (void)::fsync(fd.Get());
}

// What a file newly created by this user gets: the self-build file is a
// program, the pieces are data. The umask can only be read by setting it.
struct Modes {
  mode_t Program = 0;
  mode_t Data = 0;
};
Modes CreationModes() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return {static_cast<mode_t>(0777 & ~mask), static_cast<mode_t>(0666 & ~mask)};
}

// Removes the piece files of an earlier, longer set that follow the new set
// under the same name, up to the first number that is missing. Only regular
// files and links go. The new self-build file (whose name can be a later
// piece's: -o set.005) is passed over; the input or the stub ends the run.
struct StaleRemoval {
  std::vector<std::string> Removed;
  std::string LeftPath;  // the entry that ended the run, and why
  std::string LeftWhy;
};

StaleRemoval RemoveStalePieces(const Destination& dest, std::int64_t from, const Identities& input,
                               const Identities& stub) {
  const Identities out = IdentitiesOf(dest.Out);
  StaleRemoval result;
  for (std::int64_t n = from; n <= FormatLimit && Interrupted == 0; ++n) {
    const std::string path = dest.PiecePath(n);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) break;
    const Identity entry = IdentityOf(st);
    if (path == dest.Out || entry == out.Entry) continue;
    if (entry == input.Target || entry == input.Entry) result.LeftWhy = "it is the input";
    else if (entry == stub.Target || entry == stub.Entry) result.LeftWhy = "it is the stub";
    else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) result.LeftWhy = "it is not a file";
    else if (::unlink(path.c_str()) != 0) result.LeftWhy = ErrnoText(errno);
    if (!result.LeftWhy.empty()) {
      result.LeftPath = path;
      break;
    }
    result.Removed.push_back(path);
  }
  return result;
}

struct Texts {
  std::string Title, Info, FileName, TargetDir;
};

Outcome WriteAll(const Options& options, const Destination& dest, const Plan& plan, const Texts& texts, Input& input,
                 Stub& stub, std::vector<char>& buffer) {
  SelfBuildHeader header{};
  header.Title.Assign(texts.Title);
  header.Info.Assign(texts.Info);
  header.FileName.Assign(texts.FileName);
  header.TargetDir.Assign(texts.TargetDir);
  header.SetTotalSize(static_cast<std::int32_t>(plan.Total));
  header.AutoBuild = options.AutoBuild ? 1 : 0;
  header.DeleteAfterBuild = options.DeleteAfterBuild ? 1 : 0;

  WorkFolder work;
  if (auto p = work.Create(dest.Folder)) return p;

  const std::string inputName = "the input " + options.Input;
  const Modes modes = CreationModes();
  if (auto p = WriteFile(work.FilePath(0), dest.Out, modes.Program, [&](int fd) -> Outcome {
        if (auto q = CopyRange(stub.Fd.Get(), 0, stub.Length, fd, buffer, "the stub " + stub.Path, dest.Out)) return q;
        if (int error = WriteFull(fd, reinterpret_cast<const char*>(&header), sizeof header))
          return Fail("cannot write " + dest.Out + ": " + InterruptedOr(error));
        return CopyRange(input.Fd.Get(), 0, plan.First, fd, buffer, inputName, dest.Out);
      }))
    return p;

  std::int64_t offset = plan.First;
  for (std::int64_t n = 1; n <= plan.Files; ++n) {
    const std::string path = dest.PiecePath(n);
    const std::int64_t size = plan.FileSize(n);
    if (auto p = WriteFile(work.FilePath(n), path, modes.Data, [&](int fd) {
          return CopyRange(input.Fd.Get(), offset, size, fd, buffer, inputName, path);
        }))
      return p;
    offset += size;
  }

  // A file that changed while it was read would give a set that does not
  // rebuild what the header describes.
  struct stat st;
  if (::fstat(input.Fd.Get(), &st) != 0 || st.st_size != plan.Total)
    return Fail(inputName + " changed while it was read; nothing was written");
  if (Interrupted != 0) return Fail("interrupted; nothing was written");

  // The piece files go first, so that a self-build file in place always has
  // its pieces beside it.
  std::vector<std::string> placed;
  auto placeFailed = [&](const std::string& path, int error) {
    std::string text = "cannot put " + path + " in place: " + ErrnoText(error);
    if (!options.Force) {
      for (const auto& done : placed) ::unlink(done.c_str());
      text += "; nothing was written";
    } else if (!placed.empty()) {
      text += "; these files were already replaced:";
      for (const auto& done : placed) text += "\n  " + done;
    }
    return Fail(text);
  };
  for (std::int64_t n = 1; n <= plan.Files; ++n) {
    const std::string path = dest.PiecePath(n);
    if (int error = PlaceFile(work.FilePath(n), path, options.Force)) return placeFailed(path, error);
    placed.push_back(path);
  }
  if (int error = PlaceFile(work.FilePath(0), dest.Out, options.Force)) return placeFailed(dest.Out, error);
  work.Discard();

  // With the new set in place, an older set's further pieces would only
  // mislead: a rebuild never reads them, Delete After Build leaves them.
  if (options.Force) {
    const StaleRemoval stale = RemoveStalePieces(dest, plan.Files + 1, input.Ids, stub.Ids);
    const auto& removed = stale.Removed;
    if (!removed.empty()) {
      std::string text = removed.size() == 1 ? "removed 1 piece file"
                                             : "removed " + std::to_string(removed.size()) + " piece files";
      text += " of an earlier, longer set: " + removed.front();
      if (removed.size() > 1) text += " to " + removed.back();
      std::fprintf(stderr, "%s: %s\n", ToolName.data(), text.c_str());
    }
    if (!stale.LeftPath.empty())
      std::fprintf(stderr, "%s: left %s of an earlier set in place: %s\n", ToolName.data(), stale.LeftPath.c_str(),
                   stale.LeftWhy.c_str());
  }
  SyncFolder(dest.Folder);
  return {};
}

void Report(const Options& options, const Destination& dest, const Plan& plan, const Texts& texts, const Stub& stub) {
  std::printf("%s  %lld bytes (stub %lld + header %d + first piece %lld)\n", dest.Out.c_str(),
              static_cast<long long>(stub.Length + HeaderSize + plan.First), static_cast<long long>(stub.Length),
              HeaderSize, static_cast<long long>(plan.First));
  for (std::int64_t n = 1; n <= plan.Files; ++n)
    std::printf("%s  %lld bytes\n", dest.PiecePath(n).c_str(), static_cast<long long>(plan.FileSize(n)));
  const std::string files = plan.Files == 0   ? "the first piece only"
                            : plan.Files == 1 ? "the first piece and 1 piece file"
                                              : "the first piece and " + std::to_string(plan.Files) + " piece files";
  std::printf("header: file name %s, total size %lld bytes, %lld piece%s (%s)\n", Quoted(texts.FileName).c_str(),
              static_cast<long long>(plan.Total), static_cast<long long>(plan.Files + 1), plan.Files == 0 ? "" : "s",
              files.c_str());
  std::printf("        title %s, target dir %s, auto build %s, delete after build %s\n", Quoted(texts.Title).c_str(),
              Quoted(texts.TargetDir).c_str(), options.AutoBuild ? "on" : "off",
              options.DeleteAfterBuild ? "on" : "off");
  // Left over from an earlier set: harmless, since the rebuild stops at the
  // total size, but worth knowing before the files are passed on.
  if (plan.Files >= FormatLimit) return;
  const std::string next = dest.PiecePath(plan.Files + 1);
  struct stat st;
  if (::lstat(next.c_str(), &st) == 0)
    std::printf("note: %s exists but is no part of this set; the rebuild does not read it\n", next.c_str());
}

Outcome Run(const Options& options) {
  Texts texts;
  texts.Title = options.Title.value_or("");
  texts.Info = WithCrLf(options.Info.value_or(""));
  texts.TargetDir = options.TargetDir.value_or("");
  if (auto p = CheckCapacity("--title", "title", texts.Title, decltype(SelfBuildHeader::Title)::Size - 1)) return p;
  const bool infoGrew = options.Info && texts.Info.size() != options.Info->size();
  if (auto p = CheckCapacity("--info", "info", texts.Info, decltype(SelfBuildHeader::Info)::Size - 1,
                             infoGrew ? " with its line breaks stored as CR LF" : ""))
    return p;
  if (auto p = CheckCapacity("--target-dir", "target dir", texts.TargetDir,
                             decltype(SelfBuildHeader::TargetDir)::Size - 1))
    return p;
  constexpr std::size_t fileNameCapacity = decltype(SelfBuildHeader::FileName)::Size - 1;
  if (options.FileName) {
    texts.FileName = *options.FileName;
    if (auto p = CheckCapacity("--file-name", "file name", texts.FileName, fileNameCapacity)) return p;
  } else {
    texts.FileName = std::filesystem::path(options.Input).filename().string();
    if (auto p = CheckCapacity("the input's name " + Quoted(texts.FileName), "file name", texts.FileName,
                               fileNameCapacity, ", too long to rebuild under: give a shorter one with --file-name"))
      return p;
  }

  std::vector<char> buffer(CopyBufferBytes);
  Stub stub;
  if (auto p = OpenStub(options, stub, buffer)) return p;
  Input input;
  if (auto p = OpenInput(options.Input, input)) return p;

  if (!IsPlainFileName(texts.FileName, stub.WindowsProgram)) {
    const std::string which = options.FileName ? "--file-name " + Quoted(texts.FileName)
                                               : "the input's name " + Quoted(texts.FileName);
    return Usage(which + " is not a plain file name" +
                 (stub.WindowsProgram ? " for Windows (the stub is a Windows program)" : std::string()) +
                 ": it must name a file in the Build To folder and nowhere else");
  }

  Plan plan;
  if (auto p = MakePlan(options, input.Length, plan)) return p;
  if (stub.Length + HeaderSize + plan.First > FormatLimit)
    return Fail("the self-build file would be " + std::to_string(stub.Length + HeaderSize + plan.First) +
                " bytes, more than 2147483647: make the first piece smaller with --first-piece or --piece-size");

  Destination dest;
  dest.Out = options.Out;
  const std::filesystem::path outPath(options.Out);
  if (!outPath.has_filename()) return Fail("the output " + options.Out + " names a folder, not a file");
  dest.Folder = outPath.has_parent_path() ? outPath.parent_path().string() : ".";
  if (auto p = CheckDestinations(options, dest, plan, input, stub)) return p;

  if (auto p = WriteAll(options, dest, plan, texts, input, stub, buffer)) return p;
  Report(options, dest, plan, texts, stub);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto problem = ParseArguments(argc, argv, options)) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", ToolName.data(), problem->Text.c_str(), ToolName.data());
    return problem->Exit;
  }
  if (options.Help) {
    std::fwrite(HelpText.data(), 1, HelpText.size(), stdout);
    return ExitOk;
  }
  CatchInterrupts();
  int exit = ExitOk;
  if (auto problem = Run(options)) {
    std::fprintf(stderr, "%s: %s\n", ToolName.data(), problem->Text.c_str());
    exit = problem->Exit;
  }
  // Everything is cleaned up by now: end by the signal itself, so that a
  // shell running this in a script stops too.
  if (const int sig = Interrupted; sig != 0) {
    std::fflush(nullptr);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
  return exit;
}
