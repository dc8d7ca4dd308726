// selfbuild-join: the piece joiner without a window, for timing it against cat
// and measuring its memory. Missing pieces are not asked for: the join fails.
//
//   selfbuild-join [--header-offset N] SELFBUILD OUTPUT_DIR
//
// The header is looked for at the length sealed into the self-build file's
// stub, unless --header-offset gives it. Exit status 0 when the output holds
// exactly the header's TotalSize bytes, 1 otherwise.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "container/HeaderText.h"
#include "container/StubSeal.h"
#include "platform/Platform.h"
#include "rebuild/Rebuild.h"

namespace {

// The stub's slot lies inside its image, well within this many bytes.
constexpr std::int64_t SealSearchLimit = 4 * 1024 * 1024;
// Read in steps of this size, so that looking for the slot adds little to
// the runner's memory and nothing to what the join itself is measured at.
constexpr std::size_t SealSearchStep = 64 * 1024;

class ConsoleHost final : public RebuildHost {
 public:
  explicit ConsoleHost(std::string buildTo) : BuildTo(std::move(buildTo)) {}
  bool EndRequested = false;

  void SetProgressRange(std::int32_t) override {}
  void SetProgressPosition(std::int32_t) override {}
  void SetBusyCursor(bool) override {}
  void ProcessPendingEvents() override {}
  void ShowInfo(std::string_view text) override {
    std::fprintf(stderr, "selfbuild-join: %.*s\n", static_cast<int>(text.size()), text.data());
  }
  bool AskYesNo(std::string_view question) override {
    std::fprintf(stderr, "selfbuild-join: %.*s - no\n", static_cast<int>(question.size()), question.data());
    return false;
  }
  std::string LocatePiece(const std::string& expectedPath) override {
    std::fprintf(stderr, "selfbuild-join: missing piece %s\n", expectedPath.c_str());
    return {};
  }
  void RequestEnd() override { EndRequested = true; }
  std::string BuildToText() override { return BuildTo; }
  void FocusBuildTo() override {}

 private:
  std::string BuildTo;
};

// The header offset sealed into the stub at the start of the file: the
// first marker within SealSearchLimit bytes, which must lie inside the stub
// whose length it gives.
std::optional<std::int32_t> SealedStubLength(const std::string& path) {
  std::error_code ec;
  platform::File file = platform::File::OpenRead(path, platform::Sharing::Read, ec);
  if (ec) return std::nullopt;
  StubSealScanner scanner;
  std::array<std::byte, SealSearchStep> chunk;
  for (std::int64_t start = 0; start < SealSearchLimit && !scanner.FirstLengthAt(); start += SealSearchStep) {
    const std::size_t got = file.Read(chunk.data(), chunk.size(), ec);
    if (ec || got == 0) return std::nullopt;
    scanner.Feed(std::span(chunk.data(), got));
  }
  const std::optional<std::uint64_t> lengthAt = scanner.FirstLengthAt();
  std::array<std::byte, 4> field;
  if (!lengthAt || file.Seek(static_cast<std::int64_t>(*lengthAt)) || file.Read(field.data(), 4, ec) != 4)
    return std::nullopt;
  const std::uint32_t value = ReadLittleEndian32(field, 0);
  if (value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) || *lengthAt + 4 > value)
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

int Usage() {
  std::fprintf(stderr, "usage: selfbuild-join [--header-offset N] SELFBUILD OUTPUT_DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::optional<std::int32_t> headerOffset;
  if (args.size() == 4 && args[0] == "--header-offset") {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), value);
    if (error != std::errc{} || end != args[1].data() + args[1].size() || value < 0) return Usage();
    headerOffset = value;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) return Usage();

  RebuildSession session;
  session.SelfPath = std::string(args[0]);
  const std::string outputDir(args[1]);
  if (!headerOffset) headerOffset = SealedStubLength(session.SelfPath);
  if (!headerOffset) {
    std::fprintf(stderr, "selfbuild-join: no sealed stub length in %s; give --header-offset\n",
                 session.SelfPath.c_str());
    return 1;
  }
  session.HeaderOffset = *headerOffset;

  ConsoleHost host(outputDir);
  LoadHeader(session, host);
  if (host.EndRequested) return 1;
  // The same name the stub would write, or the reason it would refuse.
  const OutputName name = NativeOutputFileName(session.Header.FileName.View());
  if (!name.Accepted()) {
    std::fprintf(stderr, "selfbuild-join: the header's file name %.*s\n", static_cast<int>(name.Problem.size()),
                 name.Problem.data());
    return 1;
  }
  return JoinPieces(session, host, FormOutputPath(outputDir, name.Name)) ? 0 : 1;
}
