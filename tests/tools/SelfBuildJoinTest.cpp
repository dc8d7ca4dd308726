// Tests of selfbuild-join, run as the built program on self-build files that
// the tests put together byte by byte or make with selfbuild-make.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RefusedCalls.h"
#include "RootPower.h"
#include "RunProgram.h"
#include "TestFiles.h"
#include "container/SelfBuildHeader.h"
#include "container/StubSeal.h"
#include "platform/Hash.h"

namespace fs = std::filesystem;
using testfiles::Bytes;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// ---- Running the tools -----------------------------------------------------

using testfiles::Describe;
using testfiles::RunResult;

// selfbuild-join unless the test names another program; stdin closed.
struct RunSetup : testfiles::RunSetup {
  RunSetup() { Tool = SELFBUILD_JOIN_PATH; }
};

RunResult RunTool(const std::vector<std::string>& args, const fs::path& cwd, const RunSetup& setup = {}) {
  return testfiles::RunTool(args, cwd, setup);
}

// ---- Stubs -----------------------------------------------------------------

void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::byte>(value & 0xFF);
  bytes[at + 1] = static_cast<std::byte>(value >> 8);
}

// A Windows program of another build, known only through its PE headers:
// no length seal, imageEnd bytes long. The section that ends the image is
// not the last in the table, and an uninitialised-data section points far
// past the end with no raw size, as linkers write them.
Bytes PeStub(std::size_t imageEnd, std::uint16_t machine = 0x014C) {
  Bytes pe = testfiles::Pattern(imageEnd, 0x9E);
  constexpr std::size_t PeAt = 0x80;
  constexpr std::uint16_t OptionalSize = 0xE0;
  pe[0] = std::byte{'M'};
  pe[1] = std::byte{'Z'};
  WriteLittleEndian32(pe, 0x3C, PeAt);
  for (std::size_t i = 0; i < 4; ++i) pe[PeAt + i] = static_cast<std::byte>("PE\0\0"[i]);
  const std::size_t coff = PeAt + 4;
  std::fill(pe.begin() + static_cast<std::ptrdiff_t>(coff), pe.begin() + 0x400, std::byte{0});
  Put16(pe, coff, machine);
  Put16(pe, coff + 16, OptionalSize);
  Put16(pe, coff + 20, 0x010B);  // PE32
  struct Section {
    const char* Name;
    std::uint32_t RawSize, RawAt;
  };
  const Section sections[] = {
      {".text", 0x1000, 0x400},
      {".rsrc", 0x800, static_cast<std::uint32_t>(imageEnd - 0x800)},
      {".bss", 0, 0x7FFF0000},
      {".data", 0x200, 0x1400},
  };
  Put16(pe, coff + 2, static_cast<std::uint16_t>(std::size(sections)));
  std::size_t entry = coff + 20 + OptionalSize;
  for (const Section& s : sections) {
    std::memcpy(pe.data() + entry, s.Name, std::strlen(s.Name));
    WriteLittleEndian32(pe, entry + 16, s.RawSize);
    WriteLittleEndian32(pe, entry + 20, s.RawAt);
    entry += 40;
  }
  return pe;
}

// Neither sealed nor a Windows program: only --stub-length finds its end.
Bytes PlainStub(std::size_t size) { return Bytes(size, std::byte{0xEE}); }

// ---- JSON ------------------------------------------------------------------

// Just enough JSON to hold --info --json to the grammar: a value that is
// not well formed fails the parse as a whole.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object } Type = Kind::Null;
  bool Flag = false;
  double Number = 0;
  std::string Text;
  std::vector<std::string> Keys;  // for an object, one per item
  std::vector<Json> Items;

  const Json* Find(std::string_view key) const {
    for (std::size_t i = 0; i < Keys.size(); ++i)
      if (Keys[i] == key) return &Items[i];
    return nullptr;
  }
  const Json& operator[](std::string_view key) const {
    static const Json none;
    const Json* found = Find(key);
    return found ? *found : none;
  }
};

class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : In(text) {}

  std::optional<Json> Document() {
    std::optional<Json> value = Value();
    Space();
    if (!value || At != In.size()) return std::nullopt;
    return value;
  }

 private:
  void Space() {
    while (At < In.size() && (In[At] == ' ' || In[At] == '\n' || In[At] == '\r' || In[At] == '\t')) ++At;
  }
  bool Take(char c) {
    Space();
    if (At < In.size() && In[At] == c) {
      ++At;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    if (In.substr(At, word.size()) != word) return false;
    At += word.size();
    return true;
  }
  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (At < In.size() && In[At] != '"') {
      const char c = In[At++];
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (At >= In.size()) return std::nullopt;
      const char e = In[At++];
      static constexpr std::string_view Simple = "\"\\/bfnrt", Meaning = "\"\\/\b\f\n\r\t";
      if (const std::size_t i = Simple.find(e); i != std::string_view::npos) {
        out += Meaning[i];
      } else if (e == 'u' && At + 4 <= In.size()) {
        const unsigned code = static_cast<unsigned>(std::stoul(std::string(In.substr(At, 4)), nullptr, 16));
        At += 4;
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | code >> 6);
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | code >> 12);
          out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
      } else {
        return std::nullopt;
      }
    }
    if (At >= In.size()) return std::nullopt;
    ++At;
    return out;
  }
  std::optional<Json> Value() {
    Space();
    if (At >= In.size()) return std::nullopt;
    Json v;
    const char c = In[At];
    if (c == '"') {
      auto text = String();
      if (!text) return std::nullopt;
      v.Type = Json::Kind::String;
      v.Text = *text;
    } else if (c == '{' || c == '[') {
      const bool object = c == '{';
      ++At;
      v.Type = object ? Json::Kind::Object : Json::Kind::Array;
      if (Take(object ? '}' : ']')) return v;
      do {
        if (object) {
          auto key = String();
          if (!key || !Take(':')) return std::nullopt;
          v.Keys.push_back(*key);
        }
        auto item = Value();
        if (!item) return std::nullopt;
        v.Items.push_back(std::move(*item));
      } while (Take(','));
      if (!Take(object ? '}' : ']')) return std::nullopt;
    } else if (Word("true") || Word("false")) {
      v.Type = Json::Kind::Bool;
      v.Flag = c == 't';
    } else if (Word("null")) {
    } else {
      const std::size_t start = At;
      if (At < In.size() && In[At] == '-') ++At;
      while (At < In.size() && std::strchr("0123456789.eE+-", In[At]) != nullptr) ++At;
      if (At == start) return std::nullopt;
      std::size_t used = 0;
      v.Type = Json::Kind::Number;
      v.Number = std::stod(std::string(In.substr(start, At - start)), &used);
      if (used != At - start) return std::nullopt;
    }
    return v;
  }

  std::string_view In;
  std::size_t At = 0;
};

// ---- The fixture -----------------------------------------------------------

constexpr std::size_t StubSize = 4096;
// The length of a Windows stub of another build.
constexpr std::size_t ForeignStubSize = 223'744;

// Equality of two folder snapshots that names the entries that differ
// instead of printing their bytes.
::testing::AssertionResult SameTree(const testfiles::TreeSnapshot& actual, const testfiles::TreeSnapshot& expected) {
  std::string differences;
  for (const auto& [name, content] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) differences += " removed: " + name;
    else if (found->second != content) differences += " changed: " + name;
  }
  for (const auto& [name, content] : actual)
    if (!expected.contains(name)) differences += " added: " + name;
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the folder differs:" << differences;
}

std::string TextOf(const Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class SelfBuildJoinTest : public testfiles::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Original = testfiles::Pattern(10'000, 7);
    testfiles::WriteFile(Path("data.bin"), Original);
    testfiles::WriteFile(Path("stub"), testfiles::FakeStub(StubSize));
  }
  void TearDown() override {
    for (const auto& at : Mounts) ::umount2(at.c_str(), MNT_DETACH);
    TempDirTest::TearDown();
  }

  RunResult Join(const std::vector<std::string>& args, const RunSetup& setup = {}) { return RunTool(args, Dir, setup); }
  RunResult Make(const std::vector<std::string>& args) {
    RunSetup setup;
    setup.Tool = SELFBUILD_MAKE_PATH;
    return RunTool(args, Dir, setup);
  }

  // Writes stub, header and the first part of original to selfPath, and the
  // other parts (lengths, which add up to original's size) beside it as
  // piece files .001, .002, ...
  static void WriteSet(const fs::path& selfPath, const Bytes& stub, const SelfBuildHeader& header,
                       const Bytes& original, const std::vector<std::size_t>& lengths) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < lengths.size(); ++n) {
      const Bytes part(original.begin() + static_cast<std::ptrdiff_t>(at),
                       original.begin() + static_cast<std::ptrdiff_t>(at + lengths[n]));
      at += lengths[n];
      if (n == 0) {
        const Bytes head = testfiles::HeaderBytes(header);
        testfiles::WriteFile(selfPath, testfiles::Concat({&stub, &head, &part}));
      } else {
        testfiles::WriteFile(testfiles::PiecePath(selfPath, static_cast<std::int32_t>(n)), part);
      }
    }
    ASSERT_EQ(at, original.size());
  }

  // Set.run with the fake sealed stub and pieces Set.001 to Set.003, which
  // rebuild Original as data.bin.
  void WriteSampleSet() {
    WriteSet(Path("Set.run"), testfiles::FakeStub(StubSize),
             testfiles::MakeHeader("data.bin", static_cast<std::int32_t>(Original.size()), "Sample", "Line one"),
             Original, {4000, 3000, 2000, 1000});
  }

  // Set.sha256 listing, by their file names, the files at paths as they
  // are now and the rebuilt data.bin, as Original: --delete-pieces deletes
  // only after a rebuild verified against such a file.
  void WriteSums(const std::vector<std::string>& paths, const std::string& sumsPath = "Set.sha256") {
    auto line = [](const Bytes& bytes, const std::string& name) {
      platform::Sha256 hash;
      hash.Update(bytes);
      std::error_code ec;
      return platform::HexOf(hash.Final(ec)) + "  " + name + "\n";
    };
    std::string text;
    for (const std::string& path : paths) text += line(testfiles::ReadFile(Path(path)), fs::path(path).filename().string());
    text += line(Original, "data.bin");
    testfiles::WriteFile(Path(sumsPath), testfiles::ToBytes(text));
  }

  // The same with Set.sha256 beside it, made (or made again) by
  // selfbuild-make: Set.run holds the first 3,000 bytes, Set.001 to Set.003
  // hold 3,000, 3,000 and 1,000.
  void MakeCheckedSet() {
    const RunResult r =
        Make({"data.bin", "-o", "Set.run", "--stub", "stub", "--piece-size", "3000", "--checksums", "--force"});
    ASSERT_EQ(r.Exit, 0) << Describe(r);
    ASSERT_TRUE(fs::exists(Path("Set.sha256")));
    ASSERT_TRUE(fs::exists(Path("Set.003")));
    ASSERT_FALSE(fs::exists(Path("Set.004")));
  }

  // Nothing under the output's name in folder and no temporary file of it.
  void ExpectNothingPlaced(const fs::path& output) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(output))) << output;
    if (fs::exists(output.parent_path())) {
      EXPECT_THAT(testfiles::TemporaryOutputs(output), ::testing::IsEmpty());
    }
  }

  // Mounts a small tmpfs below the test folder; false when this process may not mount.
  bool MountTmpfs(const fs::path& at, const char* options) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) return false;
    Mounts.push_back(at);
    return true;
  }

  Bytes Original;
  std::vector<fs::path> Mounts;
};

// ---- Stubs the header is found behind ---------------------------------------

struct StubCase {
  const char* Name;
  std::function<Bytes()> Stub;  // empty Bytes: this row cannot run here
  std::string Kind;             // as --info --json names it
  std::string FoundBy;
};

// Rows are named by their name alone in test listings.
void PrintTo(const StubCase& c, std::ostream* out) { *out << c.Name; }

// The bytes of a built stub, or nothing when that stub is not there.
Bytes BuiltStub(const std::string& path) {
  if (path.empty() || !fs::exists(path)) return {};
  return testfiles::ReadFile(path);
}

// The 32-bit Windows stub of a cross build: SELFBUILD_WIN32_STUB in the
// environment, else the one this build was configured with.
std::string Win32StubPath() {
  const char* given = std::getenv("SELFBUILD_WIN32_STUB");
  return given != nullptr && *given != '\0' ? given : SELFBUILD_WIN32_STUB_PATH;
}

const StubCase StubCases[] = {
    {"FakeSealedStub", [] { return testfiles::FakeStub(StubSize); }, "unknown", "length from its seal"},
    {"ForeignWindowsStub", [] { return PeStub(ForeignStubSize); }, "Windows 32-bit (PE32, i386)",
     "end of its image by the PE headers"},
    {"ForeignWindows64Stub", [] { return PeStub(100'352, 0x8664); }, "Windows 64-bit (PE32+, x86-64)",
     "end of its image by the PE headers"},
    {"OurLinuxStub", [] { return BuiltStub(SELFBUILD_STUB_PATH); }, "Linux (ELF)", "length from its seal"},
    {"OurWindowsStub", [] { return BuiltStub(Win32StubPath()); }, "Windows 32-bit (PE32, i386)",
     "length from its seal"},
};

class StubTest : public SelfBuildJoinTest, public ::testing::WithParamInterface<StubCase> {};

// The header is found without running the stub, the file is rebuilt
// exactly, and --info says which stub it is and where its header starts.
TEST_P(StubTest, FindsTheHeaderAndRebuildsExactly) {
  const StubCase& c = GetParam();
  const Bytes stub = c.Stub();
  if (stub.empty()) {
    GTEST_SKIP() << "this stub is not built here";
  }
  testfiles::WriteFile(Path("the-stub"), stub);
  fs::create_directory(Path("set"));
  WriteSet(Path("set/Photos.exe"), stub,
           testfiles::MakeHeader("photos.zip", static_cast<std::int32_t>(Original.size()), "Holiday"), Original,
           {2500, 2500, 5000});

  const RunResult info = Join({"set/Photos.exe", "--info", "--json"});
  ASSERT_EQ(info.Exit, 0) << Describe(info);
  const std::optional<Json> json = JsonParser(info.Out).Document();
  ASSERT_TRUE(json) << info.Out;
  EXPECT_EQ((*json)["stub"]["kind"].Text, c.Kind);
  EXPECT_EQ((*json)["stub"]["found_by"].Text, c.FoundBy);
  EXPECT_EQ((*json)["header_offset"].Number, static_cast<double>(stub.size()));

  const RunResult r = Join({"set/Photos.exe", "-o", "out"});
  ASSERT_EQ(r.Exit, 0) << Describe(r);
  EXPECT_EQ(r.Out, "out/photos.zip\n");
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out/photos.zip")), Original));
}

INSTANTIATE_TEST_SUITE_P(Stubs, StubTest, ::testing::ValuesIn(StubCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// selfbuild-make's files, with the built stubs it finds beside itself or is
// given, rebuild through selfbuild-join.
TEST_F(SelfBuildJoinTest, RebuildsWhatSelfBuildMakeWrites) {
  struct Case {
    std::string Stub;
    std::string SelfName;
  };
  const Case cases[] = {{SELFBUILD_STUB_PATH, "Linux.run"}, {Win32StubPath(), "Windows.exe"}};
  int ran = 0;
  for (const Case& c : cases) {
    if (c.Stub.empty() || !fs::exists(c.Stub)) continue;
    SCOPED_TRACE(c.SelfName);
    fs::create_directories(Path("made"));
    const RunResult made = Make({"data.bin", "-o", "made/" + c.SelfName, "--stub", c.Stub, "--pieces", "3",
                                 "--file-name", c.SelfName + ".bin", "--checksums"});
    ASSERT_EQ(made.Exit, 0) << Describe(made);
    const RunResult r = Join({"made/" + c.SelfName, "-o", "out"});
    ASSERT_EQ(r.Exit, 0) << Describe(r);
    EXPECT_EQ(r.Out, "out/" + c.SelfName + ".bin\n");
    EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out") / (c.SelfName + ".bin")), Original));
    ++ran;
  }
  if (ran == 0) {
    GTEST_SKIP() << "no built stub here";
  }
}

// ---- --stub-length ----------------------------------------------------------

// A stub that is neither sealed nor a Windows program: only the right
// --stub-length finds its header; without it, or with a wrong one, the
// file is refused with a message that names the option.
TEST_F(SelfBuildJoinTest, StubLengthFindsAHeaderNothingElseFinds) {
  constexpr std::size_t Length = 5000;
  WriteSet(Path("Set.bin"), PlainStub(Length), testfiles::MakeHeader("data.bin", 10'000, "Title"), Original, {10'000});
  const auto before = testfiles::SnapshotTree(Dir);

  struct Case {
    std::vector<std::string> Options;
    const char* Message;
  };
  const Case refused[] = {
      {{}, "give it with --stub-length N"},
      {{"--stub-length", std::to_string(Length + 1)}, "no valid header at byte 5001 (--stub-length)"},
      {{"--stub-length", std::to_string(Length - 1)}, "no valid header at byte 4999 (--stub-length)"},
      {{"--stub-length", "0"}, "no valid header at byte 0 (--stub-length)"},
      {{"--stub-length", "15446"}, "(--stub-length)"},  // the header would end past the file's end
  };
  for (const Case& c : refused) {
    for (const char* mode : {"--info", "--check", "-o"}) {
      std::vector<std::string> args{"Set.bin", mode};
      if (std::string_view(mode) == "-o") args.push_back("out");
      args.insert(args.end(), c.Options.begin(), c.Options.end());
      SCOPED_TRACE(::testing::PrintToString(args));
      const RunResult r = Join(args);
      EXPECT_EQ(r.Exit, 1) << Describe(r);
      EXPECT_THAT(r.Err, HasSubstr(c.Message));
      EXPECT_THAT(r.Err, ::testing::StartsWith("selfbuild-join: "));
      EXPECT_EQ(r.Out, "");
    }
  }
  EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));

  const RunResult r = Join({"Set.bin", "--stub-length", std::to_string(Length), "-o", "out"});
  ASSERT_EQ(r.Exit, 0) << Describe(r);
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out/data.bin")), Original));
}

// --stub-length wins over the seal and the PE headers, which would give
// the right place here.
TEST_F(SelfBuildJoinTest, StubLengthOverridesTheSealAndThePeHeaders) {
  for (const auto& [name, stub] :
       {std::pair{"Sealed.run", testfiles::FakeStub(StubSize)}, std::pair{"Foreign.exe", PeStub(ForeignStubSize)}}) {
    SCOPED_TRACE(name);
    WriteSet(Path(name), stub, testfiles::MakeHeader("data.bin", 10'000, "Title"), Original, {10'000});
    const RunResult wrong = Join({name, "--info", "--stub-length", std::to_string(stub.size() + 3)});
    EXPECT_EQ(wrong.Exit, 1) << Describe(wrong);
    EXPECT_THAT(wrong.Err, HasSubstr("--stub-length"));
    const RunResult right = Join({name, "--info", "--json", "--stub-length", std::to_string(stub.size())});
    ASSERT_EQ(right.Exit, 0) << Describe(right);
    const std::optional<Json> json = JsonParser(right.Out).Document();
    ASSERT_TRUE(json) << right.Out;
    EXPECT_EQ((*json)["stub"]["found_by"].Text, "given with --stub-length");
  }
}

// A Windows program whose image end holds no header (something else was
// appended, or the file is cut short) is refused, not read at a guess.
TEST_F(SelfBuildJoinTest, AWindowsProgramWithoutAHeaderAtItsImageEndIsRefused) {
  struct Case {
    const char* Name;
    Bytes File;
  };
  Bytes appended = PeStub(ForeignStubSize);
  const Bytes other(600, std::byte{0xFF});
  appended.insert(appended.end(), other.begin(), other.end());
  Bytes cut = PeStub(ForeignStubSize);
  cut.resize(ForeignStubSize + 100);
  const Case cases[] = {
      {"NotAHeader.exe", appended}, {"NoRoomForAHeader.exe", cut}, {"JustTheProgram.exe", PeStub(ForeignStubSize)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testfiles::WriteFile(Path(c.Name), c.File);
    const RunResult r = Join({c.Name, "-o", "out"});
    EXPECT_EQ(r.Exit, 1) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr("--stub-length"));
    EXPECT_FALSE(fs::exists(Path("out")));
  }
}

// ---- Names ------------------------------------------------------------------

// A header's file name that is not one plain file name is refused with the
// reason, before anything is created; --name gives one that works.
TEST_F(SelfBuildJoinTest, HostileHeaderFileNamesAreRefusedWithTheReason) {
  struct Case {
    std::string FileName;
    const char* Reason;
  };
  const Case cases[] = {
      {"../x", "contains a folder separator"},        {"a/b", "contains a folder separator"},
      {"/etc/passwd", "contains a folder separator"}, {"..\\x", "contains a folder separator"},
      {"..", "names a folder, not a file"},           {".", "names a folder, not a file"},
      {"x\ny", "contains a control character"},       {"", "is empty"},
  };
  fs::create_directories(Path("deep/er"));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.FileName));
    fs::remove_all(Path("set"));
    fs::create_directory(Path("set"));
    WriteSet(Path("set/Set.run"), testfiles::FakeStub(StubSize), testfiles::MakeHeader(c.FileName, 10'000, "T"),
             Original, {6000, 4000});
    const auto before = testfiles::SnapshotTree(Dir);

    const RunResult r = Join({"set/Set.run", "-o", "deep/er/out"});
    EXPECT_EQ(r.Exit, 1) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(c.Reason));
    EXPECT_THAT(r.Err, HasSubstr("--name"));
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));

    const RunResult info = Join({"set/Set.run", "--info", "--json"});
    EXPECT_EQ(info.Exit, 0) << Describe(info);
    const std::optional<Json> json = JsonParser(info.Out).Document();
    ASSERT_TRUE(json) << info.Out;
    EXPECT_EQ((*json)["file_name"].Text, c.FileName);
    EXPECT_FALSE((*json)["file_name_usable"].Flag);

    const RunResult named = Join({"set/Set.run", "-o", "deep/er/out", "--name", "safe.bin"});
    ASSERT_EQ(named.Exit, 0) << Describe(named);
    EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("deep/er/out/safe.bin")), Original));
    fs::remove_all(Path("deep/er/out"));
  }
}

TEST_F(SelfBuildJoinTest, NameOptionIsCheckedLikeAHeaderFileName) {
  WriteSampleSet();
  const auto before = testfiles::SnapshotTree(Dir);
  struct Case {
    std::string Name;
    const char* Reason;
  };
  const Case refused[] = {
      {"../x", "contains a folder separator"},
      {"a/b", "contains a folder separator"},
      {"..", "names a folder, not a file"},
      {"x\ty", "contains a control character"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.Name);
    const RunResult r = Join({"Set.run", "-o", "out", "--name", c.Name});
    EXPECT_EQ(r.Exit, 2) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr("--name"));
    EXPECT_THAT(r.Err, HasSubstr(c.Reason));
  }
  EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));

  for (const std::string name : {"other name.bin", "CON", "..x", "caf\xC3\xA9.txt"}) {
    SCOPED_TRACE(name);
    const RunResult r = Join({"Set.run", "-o", "out", "--name", name});
    ASSERT_EQ(r.Exit, 0) << Describe(r);
    EXPECT_EQ(r.Out, "out/" + name + "\n");
    EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out") / name), Original));
  }
}

// ---- Usage -----------------------------------------------------------------

TEST_F(SelfBuildJoinTest, BadUsageEndsWithStatus2AndWritesNothing) {
  WriteSampleSet();
  const auto before = testfiles::SnapshotTree(Dir);
  struct Case {
    std::vector<std::string> Args;
    const char* Message;
  };
  const Case cases[] = {
      {{}, "no FILE given"},
      {{"Set.run", "Set.001"}, "more than one FILE given"},
      {{"Set.run", "--json"}, "--json goes with --info"},
      {{"Set.run", "--check", "-o", "out"}, "do not go with them"},
      {{"Set.run", "--info", "--delete-pieces"}, "do not go with them"},
      {{"Set.run", "--stub-length", "12x"}, "--stub-length 12x is not a length in bytes"},
      {{"Set.run", "--stub-length", "2147483648"}, "--stub-length 2147483648 is not a length in bytes"},
      {{"Set.run", "--progress", "sometimes"}, "--progress takes auto, always or never"},
      {{"Set.run", "--no-such-option"}, "--no-such-option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    const RunResult r = Join(c.Args);
    EXPECT_EQ(r.Exit, 2) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
}

TEST_F(SelfBuildJoinTest, AFileThatIsNotThereFailsWithTheSystemsReason) {
  const RunResult r = Join({"Nothing.run", "-o", "out"});
  EXPECT_EQ(r.Exit, 1) << Describe(r);
  EXPECT_THAT(r.Err, HasSubstr("Nothing.run: No such file or directory"));
  EXPECT_FALSE(fs::exists(Path("out")));
}

// ---- Existing outputs ---------------------------------------------------------

TEST_F(SelfBuildJoinTest, AnExistingOutputIsReplacedOnlyWithForce) {
  WriteSampleSet();
  fs::create_directory(Path("out"));
  testfiles::WriteFile(Path("out/data.bin"), testfiles::ToBytes("the user's own file"));
  const auto before = testfiles::SnapshotTree(Dir);

  const RunResult refused = Join({"Set.run", "-o", "out"});
  EXPECT_EQ(refused.Exit, 1) << Describe(refused);
  EXPECT_THAT(refused.Err, HasSubstr("out/data.bin exists; give --force to replace it"));
  EXPECT_EQ(refused.Out, "");
  EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));

  const RunResult forced = Join({"Set.run", "-o", "out", "--force"});
  ASSERT_EQ(forced.Exit, 0) << Describe(forced);
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out/data.bin")), Original));
  EXPECT_THAT(testfiles::TemporaryOutputs(Path("out/data.bin")), ::testing::IsEmpty());
}

// A link, folder or FIFO under the output's name is refused with or without
// --force: a link is not followed, a FIFO not opened.
TEST_F(SelfBuildJoinTest, AnOutputNameThatIsNotARegularFileIsRefused) {
  WriteSampleSet();
  testfiles::WriteFile(Path("victim"), testfiles::ToBytes("elsewhere"));
  struct Case {
    const char* Name;
    std::function<void(const fs::path&)> Plant;
  };
  const Case cases[] = {
      {"LinkToAFile", [&](const fs::path& at) { fs::create_symlink(Path("victim"), at); }},
      {"DanglingLink", [&](const fs::path& at) { fs::create_symlink(Path("planted"), at); }},
      {"LinkToAFolder", [&](const fs::path& at) { fs::create_directory_symlink(Dir, at); }},
      {"Folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"Fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (force ? " with --force" : ""));
      fs::remove_all(Path("out"));
      fs::create_directory(Path("out"));
      c.Plant(Path("out/data.bin"));
      const auto before = testfiles::SnapshotTree(Dir);
      std::vector<std::string> args{"Set.run", "-o", "out"};
      if (force) args.push_back("--force");
      const RunResult r = Join(args);
      EXPECT_EQ(r.Exit, 1) << Describe(r);
      EXPECT_THAT(r.Err, HasSubstr("out/data.bin exists and is not a regular file"));
      EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
    }
  }
}

// The output never replaces the self-build file or one of its pieces, by
// name or through a hard link, even with --force.
TEST_F(SelfBuildJoinTest, TheOutputNeverReplacesTheSetItself) {
  WriteSampleSet();
  fs::create_directory(Path("out"));
  fs::create_hard_link(Path("Set.002"), Path("out/data.bin"));
  const auto before = testfiles::SnapshotTree(Dir);
  const std::vector<std::string> cases[] = {
      {"Set.run", "-o", ".", "--name", "Set.run", "--force"},
      {"Set.run", "-o", ".", "--name", "Set.001", "--force"},
      {"Set.run", "-o", ".", "--name", "Set.003", "--force", "--delete-pieces"},
      {"Set.run", "-o", "out", "--force"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = Join(args);
    EXPECT_EQ(r.Exit, 1) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr("it is the self-build file, one of its piece files or its checksum file"));
    EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
  }
}

// A header that cannot give a file: a size below zero, or a file cut off
// inside its header.
TEST_F(SelfBuildJoinTest, AHeaderThatCannotGiveAFileIsRefused) {
  WriteSet(Path("Negative.run"), testfiles::FakeStub(StubSize), testfiles::MakeHeader("data.bin", -5), Original,
           {10'000});
  Bytes cut = testfiles::ReadFile(Path("Negative.run"));
  cut.resize(StubSize + 200);
  testfiles::WriteFile(Path("Cut.run"), cut);
  const auto before = testfiles::SnapshotTree(Dir);

  const RunResult negative = Join({"Negative.run", "-o", "out"});
  EXPECT_EQ(negative.Exit, 3) << Describe(negative);
  EXPECT_THAT(negative.Err, HasSubstr("the header gives a negative size"));
  const RunResult info = Join({"Negative.run", "--info"});
  EXPECT_EQ(info.Exit, 0) << Describe(info);
  EXPECT_THAT(info.Out, HasSubstr("Size:               -5 bytes"));

  const RunResult cutOff = Join({"Cut.run", "-o", "out"});
  EXPECT_EQ(cutOff.Exit, 1) << Describe(cutOff);
  EXPECT_THAT(cutOff.Err, HasSubstr("--stub-length"));

  ExpectNothingPlaced(Path("out/data.bin"));
  fs::remove_all(Path("out"));
  EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
}

// ---- Missing pieces -------------------------------------------------------------

TEST_F(SelfBuildJoinTest, AMissingPieceIsNamedWithWhereItWasLookedFor) {
  fs::create_directory(Path("in"));
  WriteSet(Path("in/Set.run"), testfiles::FakeStub(StubSize), testfiles::MakeHeader("data.bin", 10'000), Original,
           {4000, 3000, 2000, 1000});
  fs::create_directory(Path("elsewhere"));
  fs::rename(Path("in/Set.002"), Path("elsewhere/Set.002"));
  fs::create_directory(Path("empty"));

  struct Case {
    std::vector<std::string> Options;
    const char* LookedIn;
  };
  const Case cases[] = {
      {{}, "missing piece Set.002 (looked in in/)"},
      {{"--pieces-dir", "empty"}, "missing piece Set.002 (looked in in/ and empty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Options));
    std::vector<std::string> args{"in/Set.run", "-o", "out"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    const RunResult r = Join(args);
    EXPECT_EQ(r.Exit, 1) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(c.LookedIn));
    EXPECT_EQ(r.Out, "");
    ExpectNothingPlaced(Path("out/data.bin"));

    args[1] = "--check";
    args.erase(args.begin() + 2);
    const RunResult check = Join(args);
    EXPECT_EQ(check.Exit, 3) << Describe(check);
    EXPECT_THAT(check.Err, HasSubstr(c.LookedIn));
  }

  const RunResult r = Join({"in/Set.run", "-o", "out", "--pieces-dir", "elsewhere"});
  ASSERT_EQ(r.Exit, 0) << Describe(r);
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out/data.bin")), Original));
}

// Every piece file in another folder than the self-build file.
TEST_F(SelfBuildJoinTest, AllPiecesCanComeFromThePiecesFolder) {
  fs::create_directory(Path("download"));
  fs::create_directory(Path("pieces"));
  WriteSet(Path("download/Set.run"), testfiles::FakeStub(StubSize), testfiles::MakeHeader("data.bin", 10'000), Original,
           {4000, 3000, 2000, 1000});
  for (int n = 1; n <= 3; ++n) {
    const fs::path piece = testfiles::PiecePath(Path("download/Set.run"), n);
    fs::rename(piece, Path("pieces") / piece.filename());
  }
  const RunResult info = Join({"download/Set.run", "--info", "--json", "--pieces-dir", "pieces"});
  ASSERT_EQ(info.Exit, 0) << Describe(info);
  const std::optional<Json> json = JsonParser(info.Out).Document();
  ASSERT_TRUE(json) << info.Out;
  EXPECT_TRUE((*json)["complete"].Flag);

  const RunResult r = Join({"download/Set.run", "-o", "out", "--pieces-dir", "pieces"});
  ASSERT_EQ(r.Exit, 0) << Describe(r);
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out/data.bin")), Original));
}

// ---- Checksums --------------------------------------------------------------------

TEST_F(SelfBuildJoinTest, AGoodSetIsVerifiedAndChecksWithSha256sum) {
  MakeCheckedSet();
  // The set as downloaded, without the original beside it.
  fs::create_directory(Path("dl"));
  for (const char* name : {"Set.run", "Set.001", "Set.002", "Set.003", "Set.sha256"})
    fs::rename(Path(name), Path("dl") / name);
  RunSetup sha256sum;
  sha256sum.Tool = "/usr/bin/sha256sum";
  const bool haveSha256sum = fs::exists(sha256sum.Tool);
  if (haveSha256sum) {
    const RunResult sums = RunTool({"-c", "--ignore-missing", "Set.sha256"}, Path("dl"), sha256sum);
    EXPECT_EQ(sums.Exit, 0) << Describe(sums);
    EXPECT_EQ(std::count(sums.Out.begin(), sums.Out.end(), '\n'), 4) << sums.Out;
  }

  const RunResult check = Join({"dl/Set.run", "--check"});
  EXPECT_EQ(check.Exit, 0) << Describe(check);
  EXPECT_THAT(check.Err, HasSubstr("checksums match"));

  const RunResult r = Join({"dl/Set.run", "-o", "dl"});
  ASSERT_EQ(r.Exit, 0) << Describe(r);
  EXPECT_THAT(r.Err, Not(HasSubstr("nothing was verified")));
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("dl/data.bin")), Original));

  // The rebuilt file beside the set: sha256sum checks every line.
  if (!haveSha256sum) {
    GTEST_SKIP() << "no sha256sum";
  }
  const RunResult sums = RunTool({"-c", "Set.sha256"}, Path("dl"), sha256sum);
  EXPECT_EQ(sums.Exit, 0) << Describe(sums);
  EXPECT_EQ(std::count(sums.Out.begin(), sums.Out.end(), '\n'), 5) << sums.Out;
}

// A set whose bytes or sizes differ from its checksum file: exit 3, the file
// named, nothing placed, and --check says the same without writing.
TEST_F(SelfBuildJoinTest, DataThatDoesNotMatchItsChecksumsIsNotPlaced) {
  struct Case {
    const char* Name;
    std::function<void(const fs::path& dir)> Spoil;
    const char* Named;
  };
  auto flip = [](const fs::path& path, std::size_t fromEnd) {
    Bytes bytes = testfiles::ReadFile(path);
    bytes[bytes.size() - 1 - fromEnd] ^= std::byte{0x20};
    testfiles::WriteFile(path, bytes);
  };
  auto resize = [](const fs::path& path, int by) {
    Bytes bytes = testfiles::ReadFile(path);
    if (by > 0)
      bytes.push_back(std::byte{'!'});
    else
      bytes.pop_back();
    testfiles::WriteFile(path, bytes);
  };
  const Case cases[] = {
      {"FlippedInAPiece", [&](const fs::path& d) { flip(d / "Set.002", 1500); }, "Set.002 does not match its checksum"},
      {"FlippedInTheLastPiece", [&](const fs::path& d) { flip(d / "Set.003", 0); },
       "Set.003 does not match its checksum"},
      {"FlippedInTheFirstPiece", [&](const fs::path& d) { flip(d / "Set.run", 10); },
       "Set.run does not match its checksum"},
      // Not part of the rebuilt file: only the checksum sees it.
      {"FlippedInTheStub", [&](const fs::path& d) { flip(d / "Set.run", 3000 + HeaderSize + 100); },
       "Set.run does not match its checksum"},
      {"APieceOneByteLonger", [&](const fs::path& d) { resize(d / "Set.001", +1); }, "Set.001 does not match"},
      {"APieceOneByteShorter", [&](const fs::path& d) { resize(d / "Set.001", -1); }, "Set.001 does not match"},
      // Measured before it is copied: longer than what is left.
      {"TheLastPieceOneByteLonger", [&](const fs::path& d) { resize(d / "Set.003", +1); },
       "Set.003 is longer than the 1,000 bytes left to rebuild"},
      {"TheWholeListedWrongly",
       [](const fs::path& d) {
         Bytes sums = testfiles::ReadFile(d / "Set.sha256");
         std::string text = TextOf(sums);
         const std::size_t line = text.rfind('\n', text.size() - 2) + 1;  // the rebuilt file's line
         text[line] = text[line] == '0' ? '1' : '0';
         testfiles::WriteFile(d / "Set.sha256", testfiles::ToBytes(text));
       },
       "data.bin does not match its checksum in Set.sha256"},
  };
  fs::create_directory(Path("out"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeCheckedSet();
    c.Spoil(Dir);
    const auto before = testfiles::SnapshotTree(Dir);

    const RunResult r = Join({"Set.run", "-o", "out", "--delete-pieces"});
    EXPECT_EQ(r.Exit, 3) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(c.Named));
    EXPECT_THAT(r.Err, HasSubstr("nothing was written"));
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));

    const RunResult check = Join({"Set.run", "--check"});
    EXPECT_EQ(check.Exit, 3) << Describe(check);
    EXPECT_THAT(check.Err, HasSubstr(c.Named));
    EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));

    // --no-verify rebuilds what the pieces hold when their sizes add up.
    const RunResult unchecked = Join({"Set.run", "-o", "out", "--no-verify", "--force"});
    if (fs::file_size(Path("Set.001")) == 3000 && fs::file_size(Path("Set.003")) == 1000) {
      EXPECT_EQ(unchecked.Exit, 0) << Describe(unchecked);
      EXPECT_EQ(fs::file_size(Path("out/data.bin")), Original.size());
    } else {
      EXPECT_NE(unchecked.Exit, 0) << Describe(unchecked);
    }
    fs::remove_all(Path("out"));
    fs::create_directory(Path("out"));
  }
}

// Every piece is looked for before anything is written, the output's folder
// included; a piece cut short is named as short, not the piece after the
// last that never existed, by the rebuild and by --info alike.
TEST_F(SelfBuildJoinTest, PiecesAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    const char* Name;
    std::function<void()> Damage;
    int Exit;
    const char* Message;
    std::vector<std::string> Info;  // lines of --info
  };
  const Case cases[] = {
      {"Missing", [this] { fs::remove(Path("Set.002")); }, 1, "missing piece Set.002 (looked in .); nothing was written",
       {"Set.002  missing\n", "Complete:           no, a piece file is missing\n"}},
      {"Short", [this] { fs::resize_file(Path("Set.001"), 1500); }, 3,
       "Set.001 is short: 1,500 bytes, where Set.002 after it holds 2,000; the pieces hold 8,500 of the 10,000 bytes "
       "the header gives; nothing was written",
       {"Set.001  1,500 bytes, short: Set.002 after it holds 2,000\n", "Set.003  1,000 bytes\n",
        "Complete:           no, Set.001 is short: the pieces hold 8,500 bytes\n"}},
      {"LastMissing", [this] { fs::remove(Path("Set.003")); }, 1,
       "missing piece Set.003 (looked in .); the pieces found hold 9,000 of the 10,000 bytes the header gives: it is "
       "missing, or a piece before it is short",
       {"Set.003  missing\n", "Complete:           no, a piece file is missing\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteSampleSet();
    c.Damage();
    const RunResult r = Join({"Set.run", "-o", "new/deeper"});
    EXPECT_EQ(r.Exit, c.Exit) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
    EXPECT_FALSE(fs::exists(Path("new"))) << "the output's folder was made";
    const RunResult check = Join({"Set.run", "--check"});
    EXPECT_EQ(check.Exit, 3) << Describe(check);
    const RunResult info = Join({"Set.run", "--info"});
    EXPECT_EQ(info.Exit, 0) << Describe(info);
    for (const std::string& line : c.Info) EXPECT_THAT(info.Out, HasSubstr(line));
    if (c.Info.size() == 3) {
      EXPECT_THAT(info.Out, Not(HasSubstr("Set.004"))) << "a piece that never existed is not named";
    }
  }
}

// Without a checksum file the sizes still tell: pieces that hold more than
// the header's size are a mismatch (3), a piece too short leaves the file
// waiting for one more piece, which is missing (1).
TEST_F(SelfBuildJoinTest, WrongSizesWithoutAChecksumFile) {
  struct Case {
    const char* Name;
    std::vector<std::size_t> Lengths;  // of a 10,000-byte original
    std::int32_t HeaderSize;
    int Exit;
    const char* Message;
  };
  const Case cases[] = {
      {"PiecesOvershoot", {4000, 3000, 3000}, 9999, 3, "more than the 9,999 the header gives"},
      {"OvershootInsideTheFirstPiece", {10'000}, 9000, 3, "more than the 9,000 the header gives"},
      {"PiecesFallShort", {4000, 3000, 3000}, 10'001, 1, "missing piece Set.003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Path("set"));
    fs::create_directory(Path("set"));
    WriteSet(Path("set/Set.run"), testfiles::FakeStub(StubSize), testfiles::MakeHeader("data.bin", c.HeaderSize),
             Original, c.Lengths);
    const auto before = testfiles::SnapshotTree(Dir);
    const RunResult r = Join({"set/Set.run", "-o", "out", "--delete-pieces"});
    EXPECT_EQ(r.Exit, c.Exit) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
    ExpectNothingPlaced(Path("out/data.bin"));
    const RunResult check = Join({"set/Set.run", "--check"});
    EXPECT_EQ(check.Exit, 3) << Describe(check);
    fs::remove_all(Path("out"));
    EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
  }
}

// What lies where a piece, the checksum file or FILE itself should be is
// read only when it is a regular file: a FIFO is never waited on, and a
// checksum file that is not one fails instead of being passed over. A link
// that leads nowhere is a checksum file that cannot be read, not a set
// without one: the rebuild is not made unchecked, nor the pieces deleted.
TEST_F(SelfBuildJoinTest, InputsThatAreNotRegularFilesFailAtOnce) {
  enum class Kind { Fifo, NotAList, DanglingLink };
  struct Case {
    const char* Name;
    const char* Replaced;
    Kind Is;
    const char* Message;
  };
  const Case cases[] = {
      {"PieceIsAFifo", "Set.002", Kind::Fifo, "Set.002"},
      {"ChecksumFileIsAFifo", "Set.sha256", Kind::Fifo, "cannot read Set.sha256"},
      {"ChecksumFileIsNotAList", "Set.sha256", Kind::NotAList, "Set.sha256 line 2 is not a SHA-256 checksum line"},
      {"ChecksumFileIsADanglingLink", "Set.sha256", Kind::DanglingLink,
       "cannot read Set.sha256: No such file or directory"},
      {"FileIsAFifo", "Set.run", Kind::Fifo, "cannot read Set.run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeCheckedSet();
    // A damaged last piece: had the check been skipped, the rebuild would
    // look fine.
    Bytes piece = testfiles::ReadFile(Path("Set.003"));
    piece[10] ^= std::byte{1};
    testfiles::WriteFile(Path("Set.003"), piece);
    fs::remove(Path(c.Replaced));
    if (c.Is == Kind::Fifo) {
      ASSERT_EQ(::mkfifo(Path(c.Replaced).c_str(), 0600), 0);
    } else if (c.Is == Kind::DanglingLink) {
      fs::create_symlink("gone.sha256", Path(c.Replaced));
    } else {
      testfiles::WriteFile(Path(c.Replaced), testfiles::ToBytes(std::string(64, 'a') + "  Set.run\nnot a line\n"));
    }
    const auto before = testfiles::SnapshotTree(Dir);
    const RunResult r = Join({"Set.run", "-o", "out", "--delete-pieces"});
    EXPECT_EQ(r.Exit, 1) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
    ExpectNothingPlaced(Path("out/data.bin"));
    fs::remove_all(Path("out"));
    EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
    fs::remove(Path(c.Replaced));
  }
}

// ---- --check and --info ----------------------------------------------------------

TEST_F(SelfBuildJoinTest, CheckReadsEverythingAndWritesNothing) {
  WriteSampleSet();
  const auto before = testfiles::SnapshotTree(Dir);
  const RunResult good = Join({"Set.run", "--check"});
  EXPECT_EQ(good.Exit, 0) << Describe(good);
  EXPECT_THAT(good.Err, HasSubstr("OK: 10,000 bytes from 4 pieces"));
  EXPECT_EQ(good.Out, "");
  EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));

  const RunResult quiet = Join({"Set.run", "--check", "-q"});
  EXPECT_EQ(quiet.Exit, 0) << Describe(quiet);
  EXPECT_EQ(quiet.Err + quiet.Out, "");

  // A piece that is a folder or unreadable cannot be checked.
  fs::rename(Path("Set.003"), Path("Set.003.saved"));
  fs::create_directory(Path("Set.003"));
  const RunResult folder = Join({"Set.run", "--check"});
  EXPECT_EQ(folder.Exit, 3) << Describe(folder);
  EXPECT_THAT(folder.Err, HasSubstr("Set.003"));
}

TEST_F(SelfBuildJoinTest, InfoShowsTheHeaderAndWhichPiecesArePresent) {
  WriteSet(Path("Set.run"), testfiles::FakeStub(StubSize),
           testfiles::MakeHeader("photos.zip", 10'000, "Holiday Photos", "212 pictures\r\nfrom the coast",
                                 "C:\\Users\\Me\\Photos"),
           Original, {4000, 3000, 2000, 1000});
  fs::remove(Path("Set.002"));
  const auto before = testfiles::SnapshotTree(Dir);

  const RunResult r = Join({"Set.run", "--info"});
  EXPECT_EQ(r.Exit, 0) << Describe(r);
  for (const char* expected :
       {"Title:              Holiday Photos\n",
        "Description:        212 pictures\n                    from the coast\n", "File name:          photos.zip\n",
        "C:\\Users\\Me\\Photos (not used here: -o says where)", "Size:               10,000 bytes\n",
        "Header at:          byte 4,096\n", "First piece:        4,000 bytes\n", "Set.001  3,000 bytes\n",
        "Set.002  missing\n", "Complete:           no, a piece file is missing\n", "Checksums:          none\n"})
    EXPECT_THAT(r.Out, HasSubstr(expected));
  EXPECT_THAT(r.Out, Not(HasSubstr("Set.003"))) << "the pieces are listed up to the first missing one";
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
}

// Texts with quotes, backslashes, line breaks and Windows-1252 bytes come
// out as JSON strings that decode to what the window would show.
TEST_F(SelfBuildJoinTest, InfoAsJsonParsesAndHoldsTheTexts) {
  SelfBuildHeader header =
      testfiles::MakeHeader("Caf\xE9 menu.txt", 10'000, "say \"hi\" \\ bye", "one\r\ntwo\ttab", "D:\\Out");
  header.AutoBuild = 1;
  WriteSet(Path("Set.run"), testfiles::FakeStub(StubSize), header, Original, {4000, 6000});
  const auto before = testfiles::SnapshotTree(Dir);

  const RunResult r = Join({"Set.run", "--info", "--json"});
  ASSERT_EQ(r.Exit, 0) << Describe(r);
  const std::optional<Json> json = JsonParser(r.Out).Document();
  ASSERT_TRUE(json) << r.Out;
  const Json& j = *json;
  EXPECT_EQ(j["title"].Text, "say \"hi\" \\ bye");
  EXPECT_EQ(j["description"].Text, "one\r\ntwo\ttab");
  EXPECT_EQ(j["file_name"].Text, "Caf\xC3\xA9 menu.txt");
  EXPECT_TRUE(j["file_name_usable"].Flag);
  EXPECT_EQ(j["build_to"].Text, "D:\\Out");
  EXPECT_EQ(j["total_size"].Number, 10'000);
  EXPECT_EQ(j["first_piece"].Number, 4000);
  EXPECT_TRUE(j["automatic_build"].Flag);
  EXPECT_EQ(j["delete_after_build"].Type, Json::Kind::Bool);
  EXPECT_FALSE(j["delete_after_build"].Flag);
  ASSERT_EQ(j["pieces"].Items.size(), 1u);
  EXPECT_EQ(j["pieces"].Items[0]["name"].Text, "Set.001");
  EXPECT_TRUE(j["pieces"].Items[0]["present"].Flag);
  EXPECT_EQ(j["pieces"].Items[0]["length"].Number, 6000);
  EXPECT_TRUE(j["complete"].Flag);
  EXPECT_EQ(j["checksums"].Type, Json::Kind::Null);
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));

  // The rebuilt file takes the same name as the decoded text.
  const RunResult rebuilt = Join({"Set.run", "-o", "out", "-q"});
  ASSERT_EQ(rebuilt.Exit, 0) << Describe(rebuilt);
  EXPECT_EQ(rebuilt.Out, "out/Caf\xC3\xA9 menu.txt\n");
}

// A file inspected because it is not trusted must not take over the
// terminal through --info: control characters in its texts (escape sequences
// that retitle or clear the terminal, or hide text) print as '?', and in
// JSON as \u escapes, which decode to the texts themselves.
TEST_F(SelfBuildJoinTest, InfoKeepsTheHeadersControlCharactersFromTheTerminal) {
  const std::string title = "Photos\x1b]0;owned\x07", info = "one\r\ntwo\x1b[2J\xc2\x9b" "8m",
                    name = "a\x1b[8mb.txt", folder = "/tmp\x7f/x";
  WriteSet(Path("Set.run"), testfiles::FakeStub(StubSize), testfiles::MakeHeader(name, 10'000, title, info, folder),
           Original, {4000, 6000});

  const RunResult r = Join({"Set.run", "--info"});
  EXPECT_EQ(r.Exit, 0) << Describe(r);
  for (const char* expected : {"Title:              Photos?]0;owned?\n", "two?[2J?8m\n", "File name:          a?[8mb.txt",
                               "Build To:           /tmp?/x "})
    EXPECT_THAT(r.Out, HasSubstr(expected));
  for (const char* control : {"\x1b", "\x07", "\x7f", "\xc2\x9b"}) EXPECT_THAT(r.Out, Not(HasSubstr(control)));

  const RunResult j = Join({"Set.run", "--info", "--json"});
  ASSERT_EQ(j.Exit, 0) << Describe(j);
  for (const char* control : {"\x1b", "\x07", "\x7f", "\xc2\x9b"}) EXPECT_THAT(j.Out, Not(HasSubstr(control)));
  const std::optional<Json> json = JsonParser(j.Out).Document();
  ASSERT_TRUE(json) << j.Out;
  EXPECT_EQ((*json)["title"].Text, title);
  EXPECT_EQ((*json)["description"].Text, info);
  EXPECT_EQ((*json)["file_name"].Text, name);
  EXPECT_EQ((*json)["build_to"].Text, folder);
}

// ---- Output on the console --------------------------------------------------------

// On success stdout carries the output's path alone; progress goes to
// stderr, a plain line per piece when stderr is not a terminal.
TEST_F(SelfBuildJoinTest, StdoutCarriesOnlyTheOutputPath) {
  WriteSampleSet();
  struct Case {
    std::vector<std::string> Options;
    std::size_t ProgressLines;
    bool Redrawn;
  };
  const Case cases[] = {
      {{}, 4, false},
      {{"--progress", "auto"}, 4, false},
      {{"-q"}, 0, false},
      {{"--progress", "never"}, 0, false},
      {{"--progress", "always"}, 0, true},
      {{"--progress", "always", "--quiet"}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Options));
    std::vector<std::string> args{"Set.run", "-o", "out/", "--force"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    const RunResult r = Join(args);
    ASSERT_EQ(r.Exit, 0) << Describe(r);
    EXPECT_EQ(r.Out, "out/data.bin\n");
    EXPECT_EQ(r.Err.find('\r') != std::string::npos, c.Redrawn) << r.Err;
    if (!c.Redrawn) {
      EXPECT_EQ(static_cast<std::size_t>(std::count(r.Err.begin(), r.Err.end(), '\n')), c.ProgressLines) << r.Err;
    }
    if (c.ProgressLines > 0) {
      EXPECT_THAT(r.Err, HasSubstr("Set.003: 10,000 of 10,000 bytes (100%)"));
    }
  }
}

// A piece file given instead of its self-build file: the message names the
// self-build file beside it, whatever its extension, or none.
TEST_F(SelfBuildJoinTest, APieceGivenAsFilePointsToTheSelfBuildFile) {
  WriteSampleSet();
  fs::copy_file(Path("Set.run"), Path("Other.exe"));
  fs::copy_file(Path("Set.001"), Path("Other.001"));
  fs::copy_file(Path("Set.001"), Path("Lone.001"));
  const struct {
    const char* File;
    std::string Message;
  } cases[] = {
      {"Set.002", "Set.002 is a piece file, not a self-build file: give the self-build file beside it, Set.run"},
      {"Other.001", "Other.001 is a piece file, not a self-build file: give the self-build file beside it, Other.exe"},
      {"Lone.001", "Lone.001 is not a self-build file that can be read without running it"},
  };
  for (const auto& c : cases) {
    const RunResult r = Join({c.File, "-o", "out"});
    EXPECT_EQ(r.Exit, 1) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(c.Message)) << c.File;
    EXPECT_FALSE(fs::exists(Path("out")));
  }
}

// ---- Deleting pieces -------------------------------------------------------------

TEST_F(SelfBuildJoinTest, DeletePiecesAfterASuccessKeepsTheSelfBuildFile) {
  MakeCheckedSet();
  const RunResult r = Join({"Set.run", "-o", "out", "--delete-pieces"});
  ASSERT_EQ(r.Exit, 0) << Describe(r);
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out/data.bin")), Original));
  EXPECT_TRUE(fs::exists(Path("Set.run")));
  EXPECT_TRUE(fs::exists(Path("Set.sha256")));
  for (const char* piece : {"Set.001", "Set.002", "Set.003"}) {
    EXPECT_FALSE(fs::exists(Path(piece))) << piece;
    EXPECT_THAT(r.Err, ::testing::ContainsRegex(std::string("selfbuild-join: deleted \\S*") + piece + "\n"));
  }
}

TEST_F(SelfBuildJoinTest, DeletePiecesIsQuietWithQ) {
  MakeCheckedSet();
  const RunResult r = Join({"Set.run", "-o", "out", "--delete-pieces", "-q"});
  ASSERT_EQ(r.Exit, 0) << Describe(r);
  EXPECT_FALSE(fs::exists(Path("Set.001")));
  EXPECT_EQ(r.Err, "");
}

// A piece file taken from --pieces-dir is deleted there; a rebuild that
// fails deletes nothing.
TEST_F(SelfBuildJoinTest, DeletePiecesOnlyAfterACompleteRebuild) {
  WriteSampleSet();
  fs::create_directory(Path("more"));
  fs::rename(Path("Set.003"), Path("more/Set.003"));
  WriteSums({"Set.run", "Set.001", "Set.002", "more/Set.003"});
  fs::create_directory(Path("out"));
  testfiles::WriteFile(Path("out/data.bin"), testfiles::ToBytes("old"));
  const auto before = testfiles::SnapshotTree(Dir);

  for (const std::vector<std::string>& failing : {std::vector<std::string>{"Set.run", "-o", "out", "--delete-pieces"},
                                                  {"Set.run", "-o", "out", "--delete-pieces", "--force"}}) {
    const RunResult r = Join(failing);
    EXPECT_NE(r.Exit, 0) << Describe(r);
    EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
  }

  const RunResult r = Join({"Set.run", "-o", "out", "--delete-pieces", "--force", "--pieces-dir", "more"});
  ASSERT_EQ(r.Exit, 0) << Describe(r);
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out/data.bin")), Original));
  EXPECT_TRUE(fs::exists(Path("Set.run")));
  for (const char* piece : {"Set.001", "Set.002", "more/Set.003"}) EXPECT_FALSE(fs::exists(Path(piece))) << piece;
}

// A piece file that cannot be deleted (its folder is read-only) is named with
// the system's reason; the others go, and the rebuilt file stays a success.
TEST_F(SelfBuildJoinTest, APieceThatCannotBeDeletedIsNamedWithTheReason) {
  WriteSampleSet();
  fs::create_directory(Path("locked"));
  fs::rename(Path("Set.003"), Path("locked/Set.003"));
  WriteSums({"Set.run", "Set.001", "Set.002", "locked/Set.003"});
  fs::create_directory(Path("out"));
  fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // The tool runs as another user than root: what it writes and deletes
  // elsewhere must be open to it.
  fs::permissions(Dir, fs::perms::all);
  fs::permissions(Path("out"), fs::perms::all);
  RunResult r;
  {
    testfiles::WithoutRootPower user;
    if (!user.Active()) GTEST_SKIP() << "cannot give up root's right to delete in a read-only folder";
    if (::faccessat(AT_FDCWD, Dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
        ::faccessat(AT_FDCWD, SELFBUILD_JOIN_PATH, X_OK, AT_EACCESS) != 0)
      GTEST_SKIP() << "the temporary folder or the tool is closed to other users";
    r = Join({"Set.run", "-o", "out", "--delete-pieces", "--pieces-dir", "locked"});
  }
  fs::permissions(Path("locked"), fs::perms::owner_all, fs::perm_options::add);
  ASSERT_EQ(r.Exit, 0) << Describe(r);
  EXPECT_EQ(r.Out, "out/data.bin\n");
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out/data.bin")), Original));
  EXPECT_THAT(r.Err, HasSubstr("selfbuild-join: could not delete locked/Set.003: Permission denied\n"));
  EXPECT_TRUE(fs::exists(Path("locked/Set.003")));
  for (const char* piece : {"Set.001", "Set.002"}) EXPECT_FALSE(fs::exists(Path(piece))) << piece;
}

// ---- Signals -------------------------------------------------------------------

// Whether the child has not ended yet; it is not reaped.
bool StillRunning(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// A stage of a rebuild, named by the system call made there: the preloaded
// PauseAt library holds the tool in that call until the signal comes.
struct Stage {
  const char* Name;
  const char* Call;
  int Nth;
  bool Checksums;  // with a checksum file, what is copied is read back and hashed
  bool Moved;      // the signal comes while the output is moved into place
};

const Stage Stages[] = {
    {"CopyingACheckedPiece", "copy_file_range", 2, true, false},
    {"CopyingAPiece", "copy_file_range", 3, false, false},
    {"FlushingTheOutput", "fsync", 1, false, false},
    {"FlushingAVerifiedOutput", "fsync", 1, true, false},
    {"MovingIntoPlace", "rename", 1, false, true},
    {"MovingAVerifiedOutputIntoPlace", "rename", 1, true, true},
};

void PrintTo(const Stage& stage, std::ostream* out) { *out << stage.Name; }

class SignalTest : public SelfBuildJoinTest, public ::testing::WithParamInterface<std::tuple<Stage, int>> {};

// Up to the move into place, the tool ends by the signal (a shell sees 128 +
// the signal), with no temporary file and the user's earlier file of that
// name as it was, the flush of the complete output included. A signal that
// comes once the move is under way does not undo it: the run finishes as
// asked, the pieces of a verified rebuild deleted, with status 0, never a
// failure for a file that is in place.
TEST_P(SignalTest, EndsByTheSignalAndLeavesNothing) {
  const auto& [stage, sig] = GetParam();
  if (stage.Checksums) {
    MakeCheckedSet();
  } else {
    WriteSampleSet();
  }
  fs::create_directory(Path("out"));
  testfiles::WriteFile(Path("out/data.bin"), testfiles::ToBytes("old"));
  const auto before = testfiles::SnapshotTree(Dir);

  const fs::path mark = Dir.parent_path() / (Dir.filename().string() + ".paused");
  RunSetup setup;
  setup.Env = {{"LD_PRELOAD", SELFBUILD_PAUSE_AT_PATH},
               {"SELFBUILD_PAUSE_CALL", stage.Call},
               {"SELFBUILD_PAUSE_NTH", std::to_string(stage.Nth)},
               {"SELFBUILD_PAUSE_MARK", mark.string()}};
  bool paused = false;
  setup.WhileRunning = [&](pid_t pid) {
    for (int i = 0; i < 6000 && !paused && StillRunning(pid); ++i) {
      paused = fs::exists(mark);
      if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (paused) ::kill(pid, sig);
  };
  const RunResult r = Join({"Set.run", "-o", "out", "--force", "--progress", "never", "--delete-pieces"}, setup);
  fs::remove(mark);
  ASSERT_TRUE(paused) << "the tool never reached the stage; " << Describe(r);
  EXPECT_THAT(testfiles::TemporaryOutputs(Path("out/data.bin")), ::testing::IsEmpty());
  if (stage.Moved) {
    EXPECT_EQ(r.Exit, 0) << Describe(r);
    EXPECT_EQ(r.Out, "out/data.bin\n");
    EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out/data.bin")), Original));
    // Deleted after a verified rebuild only.
    EXPECT_EQ(fs::exists(Path("Set.001")), !stage.Checksums);
    return;
  }
  EXPECT_EQ(r.Signal, sig) << Describe(r);
  EXPECT_EQ(r.Out, "");
  EXPECT_THAT(r.Err, HasSubstr("interrupted; nothing was written"));
  EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
}

INSTANTIATE_TEST_SUITE_P(Stages, SignalTest,
                         ::testing::Combine(::testing::ValuesIn(Stages), ::testing::Values(SIGINT, SIGTERM)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).Name) +
                                  (std::get<1>(param.param) == SIGINT ? "_Sigint" : "_Sigterm");
                         });

// A rebuild of pieces large enough to be copied inside the kernel in
// slices, signalled as soon as its temporary file appears: it stops inside
// the copy and removes what it wrote. The pieces are sparse, so the set
// costs no time to write.
TEST_F(SelfBuildJoinTest, CtrlCStopsALargeCopyInTheMiddle) {
  constexpr std::int64_t PieceSize = 150 << 20;
  WriteSet(Path("Big.run"), testfiles::FakeStub(StubSize),
           testfiles::MakeHeader("big.bin", static_cast<std::int32_t>(2 * PieceSize + 100)), testfiles::Pattern(100),
           {100});
  for (int n = 1; n <= 2; ++n) {
    const fs::path piece = testfiles::PiecePath(Path("Big.run"), n);
    testfiles::WriteFile(piece, {});
    fs::resize_file(piece, PieceSize);
  }
  fs::create_directory(Path("out"));
  const auto before = testfiles::SnapshotTree(Path("out"));

  RunSetup setup;
  bool signalled = false;
  setup.WhileRunning = [&](pid_t pid) {
    for (int i = 0; i < 20000 && StillRunning(pid); ++i) {
      if (!testfiles::TemporaryOutputs(Path("out/big.bin")).empty()) {
        signalled = ::kill(pid, SIGINT) == 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  const RunResult r = Join({"Big.run", "-o", "out"}, setup);
  if (!signalled || r.Exit == 0) {
    GTEST_SKIP() << "the rebuild ended before the signal came: " << Describe(r);
  }
  EXPECT_EQ(r.Signal, SIGINT) << Describe(r);
  EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Path("out")), before));
}

// ---- A full disk -----------------------------------------------------------------

// The space is reserved before any piece is copied: a rebuild that does not
// fit fails at once with the system's reason, and the earlier file of that
// name stays.
TEST_F(SelfBuildJoinTest, AFullDiskFailsAtTheStartAndLeavesNothing) {
  if (!MountTmpfs(Path("small"), "size=1m")) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  const Bytes big = testfiles::Pattern(3 << 20, 3);
  WriteSet(Path("Big.run"), testfiles::FakeStub(StubSize), testfiles::MakeHeader("big.bin", 3 << 20), big,
           {100 << 10, 1 << 20, 1 << 20, (3 << 20) - (1 << 20) - (1 << 20) - (100 << 10)});
  testfiles::WriteFile(Path("small/big.bin"), testfiles::ToBytes("old"));
  const auto before = testfiles::SnapshotTree(Dir);

  const RunResult r = Join({"Big.run", "-o", "small", "--force"});
  EXPECT_EQ(r.Exit, 1) << Describe(r);
  EXPECT_THAT(r.Err, HasSubstr("No space left on device"));
  EXPECT_THAT(r.Err, HasSubstr("3,145,728 bytes"));
  // No piece was copied: no progress line was printed.
  EXPECT_THAT(r.Err, Not(HasSubstr("bytes (")));
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
}

}  // namespace

namespace {

// ---- The output never takes the place of an input ----------------------------

// Neither a piece found in --pieces-dir nor the set's checksum file is ever
// replaced by the output, with --force and --delete-pieces: the set is left
// exactly as it was.
TEST_F(SelfBuildJoinTest, TheOutputNeverReplacesAPieceFoundElsewhereOrTheChecksumFile) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    const char* Message;
  };
  const Case cases[] = {
      {"APieceInThePiecesFolder",
       {"dl/Set.run", "--pieces-dir", "pieces", "-o", "pieces", "--name", "Set.002", "--force", "--delete-pieces"},
       "it is the file being rebuilt"},
      {"TheChecksumFile", {"dl/Set.run", "--pieces-dir", "pieces", "-o", "dl", "--name", "Set.sha256", "--force",
                           "--delete-pieces"},
       "is the checksum file of dl/Set.run"},
      {"TheChecksumFileUnchecked", {"dl/Set.run", "--pieces-dir", "pieces", "-o", "dl", "--name", "Set.sha256",
                                    "--force", "--no-verify"},
       "is the checksum file of dl/Set.run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Path("dl"));
    fs::remove_all(Path("pieces"));
    MakeCheckedSet();
    fs::create_directory(Path("dl"));
    fs::create_directory(Path("pieces"));
    for (const char* name : {"Set.run", "Set.sha256"}) fs::rename(Path(name), Path("dl") / name);
    for (const char* name : {"Set.001", "Set.002", "Set.003"}) fs::rename(Path(name), Path("pieces") / name);
    const auto before = testfiles::SnapshotTree(Dir);

    const RunResult r = Join(c.Args);
    EXPECT_NE(r.Exit, 0) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
    EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
  }
}

// ---- Checksum files that must not pass ------------------------------------------

// With a checksum file beside the set, every file of the set must be listed
// there with one digest: a file it leaves out, or gives two digests, fails
// to verify (exit 3, nothing written, nothing deleted) even under -q.
TEST_F(SelfBuildJoinTest, AChecksumFileThatDoesNotCoverTheSetFailsToVerify) {
  struct Case {
    const char* Name;
    std::function<std::string(const std::string& sums)> Edit;
    const char* Message;
  };
  auto without = [](const std::string& sums, const std::string& name) {
    std::string out;
    for (std::size_t start = 0; start < sums.size();) {
      const std::size_t end = sums.find('\n', start) + 1;
      const std::string line = sums.substr(start, end - start);
      if (line.find("  " + name + "\n") == std::string::npos) out += line;
      start = end;
    }
    return out;
  };
  const Case cases[] = {
      // Said before the rebuild starts, as the stubs say it.
      {"ListsNoneOfTheSet", [](const std::string&) { return std::string(64, 'a') + "  other.bin\n"; },
       "Set.sha256 lists none of this set's files"},
      {"LeavesOutAPiece", [&](const std::string& s) { return without(s, "Set.002"); },
       "Set.002 is not listed in Set.sha256"},
      {"LeavesOutTheSelfBuildFile", [&](const std::string& s) { return without(s, "Set.run"); },
       "Set.run is not listed in Set.sha256"},
      // The right digest last: the last line must not win.
      {"TwoDigestsForAPiece", [](const std::string& s) { return std::string(64, 'b') + "  Set.002\n" + s; },
       "Set.sha256 gives Set.002 two different checksums"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeCheckedSet();
    testfiles::WriteFile(Path("Set.sha256"), testfiles::ToBytes(c.Edit(TextOf(testfiles::ReadFile(Path("Set.sha256"))))));
    const auto before = testfiles::SnapshotTree(Dir);

    const RunResult r = Join({"Set.run", "-o", "out", "--delete-pieces", "-q"});
    EXPECT_EQ(r.Exit, 3) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
    EXPECT_EQ(r.Out, "");
    fs::remove_all(Path("out"));
    EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));

    const RunResult check = Join({"Set.run", "--check"});
    EXPECT_EQ(check.Exit, 3) << Describe(check);

    const RunResult unchecked = Join({"Set.run", "-o", "out", "--no-verify"});
    EXPECT_EQ(unchecked.Exit, 0) << Describe(unchecked);
    fs::remove_all(Path("out"));
  }
}

// Names with a carriage return, a line feed and a backslash, in a checksum
// file that sha256sum itself wrote: a changed piece is caught.
TEST_F(SelfBuildJoinTest, NamesThatSha256sumEscapedAreChecked) {
  if (!fs::exists("/usr/bin/sha256sum")) GTEST_SKIP() << "no sha256sum here";
  for (const std::string stem : {"S\rt", "S\nt", "S\\t"}) {
    SCOPED_TRACE(stem);
    fs::remove_all(Path("set"));
    fs::create_directory(Path("set"));
    const std::string self = "set/" + stem + ".run";
    const RunResult made = Make({"data.bin", "-o", self, "--stub", "stub", "--piece-size", "3000"});
    ASSERT_EQ(made.Exit, 0) << Describe(made);
    std::vector<std::string> names;
    for (const char* suffix : {".run", ".001", ".002", ".003"}) names.push_back(stem + suffix);
    RunSetup sha256sum;
    sha256sum.Tool = "/usr/bin/sha256sum";
    const RunResult sums = RunTool(names, Path("set"), sha256sum);
    ASSERT_EQ(sums.Exit, 0) << Describe(sums);
    ASSERT_EQ(sums.Out.front(), '\\') << "sha256sum escapes these names";
    testfiles::WriteFile(Path("set") / (stem + ".sha256"), testfiles::ToBytes(sums.Out));
    Bytes piece = testfiles::ReadFile(Path("set") / (stem + ".002"));
    piece[100] ^= std::byte{1};
    testfiles::WriteFile(Path("set") / (stem + ".002"), piece);
    const auto before = testfiles::SnapshotTree(Dir);

    const RunResult r = Join({self, "-o", "out", "--delete-pieces"});
    EXPECT_EQ(r.Exit, 3) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(".002 does not match its checksum"));
    fs::remove_all(Path("out"));
    EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
  }
}

// ---- Pieces too long, leftovers, names taken ----------------------------------

// A sparse piece of 4 GiB behind a 10,000-byte header fails at once, before
// anything of it is copied.
TEST_F(SelfBuildJoinTest, APieceFarLongerThanTheHeaderAllowsFailsBeforeItIsCopied) {
  WriteSampleSet();
  fs::resize_file(Path("Set.002"), std::uintmax_t{4} << 30);
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = Join({"Set.run", "-o", "out", "--delete-pieces"});
  EXPECT_EQ(r.Exit, 3) << Describe(r);
  EXPECT_THAT(r.Err, HasSubstr("Set.002 is longer than the 3,000 bytes left to rebuild: the pieces hold more than "
                               "the 10,000 the header gives; nothing was written"));
  ExpectNothingPlaced(Path("out/data.bin"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "copied before it was measured";
}

// The hidden temporary file that a killed rebuild left is removed by the
// next rebuild of that name, which says so.
TEST_F(SelfBuildJoinTest, TheNextRebuildRemovesWhatAKilledOneLeft) {
  WriteSampleSet();
  fs::create_directory(Path("out"));
  testfiles::WriteFile(Path("out/.data.bin.k1ll3d00.part"), testfiles::Pattern(5000));
  // The mode the tool gives a temporary file of its own once it holds it.
  fs::permissions(Path("out/.data.bin.k1ll3d00.part"),
                  fs::perms::sticky_bit | fs::perms::owner_read | fs::perms::owner_write);
  const RunResult r = Join({"Set.run", "-o", "out"});
  ASSERT_EQ(r.Exit, 0) << Describe(r);
  EXPECT_THAT(r.Err, HasSubstr("removed out/.data.bin.k1ll3d00.part, left by an earlier rebuild of this name that "
                               "did not finish"));
  EXPECT_EQ(testfiles::SnapshotTree(Path("out")).size(), 1u);
}

// ---- Messages and names -------------------------------------------------------------

// The system's reason reaches the message: a name too long is not "exists",
// and a folder that cannot be created says why.
TEST_F(SelfBuildJoinTest, TheSystemsReasonReachesTheMessage) {
  WriteSampleSet();
  testfiles::WriteFile(Path("file"), testfiles::ToBytes("a file"));
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::string Message;
  };
  const Case cases[] = {
      {"NameTooLong", {"Set.run", "--name", std::string(256, 'n')}, "File name too long; nothing was written"},
      {"FolderBelowAFile", {"Set.run", "-o", "file/below"}, "cannot create the folder file/below: Not a directory"},
      {"OutputFolderIsAFile", {"Set.run", "-o", "file"}, "cannot create the folder file: Not a directory"},
      {"SelfBuildFileBelowAFile", {"file/Set.run", "-o", "out"}, "cannot read file/Set.run: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto before = testfiles::SnapshotTree(Dir);
    const RunResult r = Join(c.Args);
    EXPECT_EQ(r.Exit, 1) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
    EXPECT_THAT(r.Err, Not(HasSubstr("exists")));
    EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
  }
}

// A piece whose name is taken by something that cannot be read (here a
// folder) is not missing: the message names it with the system's reason.
TEST_F(SelfBuildJoinTest, APieceThatCannotBeReadIsNotCalledMissing) {
  WriteSampleSet();
  fs::remove(Path("Set.002"));
  fs::create_directory(Path("Set.002"));
  fs::create_directory(Path("elsewhere"));
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    int Exit;
    std::string Message;
  };
  const Case cases[] = {
      {"Rebuild", {"Set.run", "-o", "out"}, 1, "cannot read Set.002: Is a directory; nothing was written"},
      {"Check", {"Set.run", "--check"}, 3, "cannot read Set.002: Is a directory\n"},
      {"InThePiecesFolder", {"Set.run", "--pieces-dir", "elsewhere", "-o", "out"}, 1,
       "cannot read elsewhere/Set.003: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (std::string(c.Name) == "InThePiecesFolder") {
      fs::remove(Path("Set.002"));
      testfiles::WriteFile(Path("Set.002"), Bytes(Original.begin() + 7000, Original.begin() + 9000));
      fs::rename(Path("Set.003"), Path("Set.003.kept"));
      fs::create_directory(Path("elsewhere/Set.003"));
    }
    const auto before = testfiles::SnapshotTree(Dir);
    const RunResult r = Join(c.Args);
    EXPECT_EQ(r.Exit, c.Exit) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
    EXPECT_THAT(r.Err, Not(HasSubstr("missing piece")));
    ExpectNothingPlaced(Path("out/data.bin"));
    fs::remove_all(Path("out"));
    EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
  }
}

}  // namespace

namespace {

// Whether text is valid UTF-8 throughout.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || (n == 2 && c < 0xC2) || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// File and piece names reach the terminal as header texts do: escape
// sequences and bells shown as '?', bytes that are not UTF-8 read as
// Windows-1252; --info --json stays valid UTF-8.
TEST_F(SelfBuildJoinTest, FileNamesCannotControlTheTerminalAndJsonStaysUtf8) {
  fs::create_directory(Path("d\xff"));
  const std::string self = "d\xff/S\x1b[8m\x07.run";
  WriteSet(Path(self), testfiles::FakeStub(StubSize), testfiles::MakeHeader("data.bin", 10'000), Original,
           {4000, 6000});

  const RunResult info = Join({self, "--info"});
  ASSERT_EQ(info.Exit, 0) << Describe(info);
  EXPECT_THAT(info.Out, HasSubstr("File:               d\xc3\xbf/S?[8m?.run\n"));
  EXPECT_THAT(info.Out, HasSubstr("S?[8m?.001  6,000 bytes"));
  const RunResult json = Join({self, "--info", "--json"});
  ASSERT_EQ(json.Exit, 0) << Describe(json);
  EXPECT_TRUE(IsUtf8(json.Out)) << json.Out;
  for (const auto& out : {info.Out, json.Out})
    for (const char* control : {"\x1b", "\x07"}) EXPECT_THAT(out, Not(HasSubstr(control)));
  const std::optional<Json> parsed = JsonParser(json.Out).Document();
  ASSERT_TRUE(parsed) << json.Out;
  EXPECT_EQ((*parsed)["file"].Text, "d\xc3\xbf/S\x1b[8m\x07.run");

  // A message about a piece: the name shown, not obeyed.
  fs::remove(testfiles::PiecePath(Path(self), 1));
  const RunResult missing = Join({self, "-o", "out"});
  EXPECT_EQ(missing.Exit, 1) << Describe(missing);
  EXPECT_THAT(missing.Err, HasSubstr("missing piece S?[8m?.001"));
  for (const char* control : {"\x1b", "\x07", "\xff"}) EXPECT_THAT(missing.Err, Not(HasSubstr(control)));
}

// A Windows program of another build whose first piece holds one of our
// sealed stubs: that seal lies beyond the program's image and describes
// the stub in the data, not this one; the header is found where the
// program's image ends.
TEST_F(SelfBuildJoinTest, ASealInsideTheDataIsNotTheStubsOwn) {
  constexpr std::size_t ImageEnd = 0x2000;
  const Bytes pe = PeStub(ImageEnd);
  // The data: a seal giving a length that lands in the zeros behind it,
  // where an all-zero "header" would fit.
  Bytes data(3000, std::byte{0});
  const auto marker = StubSealMarker();
  std::copy(marker.begin(), marker.end(), data.begin());
  WriteLittleEndian32(data, StubSealMarkerSize, static_cast<std::uint32_t>(ImageEnd + HeaderSize + 1000));
  WriteSet(Path("Foreign.exe"), pe, testfiles::MakeHeader("data.bin", static_cast<std::int32_t>(data.size())), data,
           {data.size()});

  const RunResult info = Join({"Foreign.exe", "--info", "--json"});
  ASSERT_EQ(info.Exit, 0) << Describe(info);
  const std::optional<Json> json = JsonParser(info.Out).Document();
  ASSERT_TRUE(json) << info.Out;
  EXPECT_EQ((*json)["stub"]["found_by"].Text, "end of its image by the PE headers");
  EXPECT_EQ((*json)["file_name"].Text, "data.bin");
  const RunResult r = Join({"Foreign.exe", "-o", "out"});
  ASSERT_EQ(r.Exit, 0) << Describe(r);
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out/data.bin")), data));
}

// One limit for the maker and the seal search: a sealed stub up to it makes
// a set that selfbuild-join finds without --stub-length; a longer one is
// refused by the maker.
TEST_F(SelfBuildJoinTest, TheLargestSealedStubTheMakerTakesIsFound) {
  testfiles::WriteFile(Path("big-stub"), testfiles::FakeStub(MaxSealedStubLength));
  const RunResult made = Make({"data.bin", "-o", "Big.run", "--stub", "big-stub", "--pieces", "2"});
  ASSERT_EQ(made.Exit, 0) << Describe(made);
  const RunResult r = Join({"Big.run", "-o", "out"});
  ASSERT_EQ(r.Exit, 0) << Describe(r);
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out/data.bin")), Original));

  testfiles::WriteFile(Path("huge-stub"), testfiles::FakeStub(MaxSealedStubLength + 1));
  const RunResult refused = Make({"data.bin", "-o", "Huge.run", "--stub", "huge-stub", "--pieces", "2"});
  EXPECT_EQ(refused.Exit, 1) << Describe(refused);
  EXPECT_THAT(refused.Err, HasSubstr("a sealed stub is at most 4194304 bytes"));
  EXPECT_FALSE(fs::exists(Path("Huge.run")));
}

}  // namespace

namespace {

// A self-build file cut off inside its first piece (a download that did not
// finish) is reported as such, not as a missing piece behind the last one;
// a set that really lacks its last piece still names that piece.
TEST_F(SelfBuildJoinTest, ASelfBuildFileCutOffInItsFirstPieceIsNamed) {
  MakeCheckedSet();  // Set.run holds 3,000 bytes of data, Set.001 to Set.003 3,000, 3,000 and 1,000
  fs::remove(Path("Set.sha256"));
  const Bytes whole = testfiles::ReadFile(Path("Set.run"));
  testfiles::WriteFile(Path("Set.run"), Bytes(whole.begin(), whole.end() - 1200));
  const RunResult r = Join({"Set.run", "-o", "out", "--delete-pieces"});
  EXPECT_EQ(r.Exit, 3) << Describe(r);
  EXPECT_THAT(r.Err, HasSubstr("Set.run is shorter than its header says: its first piece holds 1,800 bytes, fewer "
                               "than the 3,000 of Set.001, and the set lacks 1,200 bytes"));
  EXPECT_THAT(r.Err, Not(HasSubstr("missing piece")));
  ExpectNothingPlaced(Path("out/data.bin"));
  EXPECT_TRUE(fs::exists(Path("Set.003")));

  testfiles::WriteFile(Path("Set.run"), whole);
  fs::remove(Path("Set.003"));
  const RunResult last = Join({"Set.run", "-o", "out"});
  EXPECT_EQ(last.Exit, 1) << Describe(last);
  EXPECT_THAT(last.Err, HasSubstr("missing piece Set.003"));
}

// A piece file overwritten in place while the rebuild runs (same file, same
// length, other bytes): what is checked is what the output holds. The tool
// is held in the copy of Set.001 (the second copy: Set.run's first piece is
// the first), the test changes a file, and the copy goes on. A piece changed
// before its bytes reached the output is refused and nothing is placed; one
// changed after its copy leaves the output as the checksum file describes,
// and the rebuild is verified. The same whether the rebuilt file's digest
// proves the pieces or, without its line, each piece is checked on its own.
TEST_F(SelfBuildJoinTest, APieceChangedDuringTheRebuildIsCheckedAsCopied) {
  struct Case {
    const char* Name;
    const char* Changed;
    std::size_t At;     // the byte changed in that file
    const char* Named;  // the failure, or nullptr for a verified rebuild
  };
  const Case cases[] = {
      {"BeingCopied", "Set.001", 1500, "Set.001 does not match its checksum"},
      {"NotYetCopied", "Set.002", 10, "Set.002 does not match its checksum"},
      {"AlreadyCopied", "Set.run", 10, nullptr},
  };
  const fs::path mark = Dir.parent_path() / (Dir.filename().string() + ".paused");
  const fs::path resume = Dir.parent_path() / (Dir.filename().string() + ".resume");
  for (const bool outputListed : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (outputListed ? "" : ", the rebuilt file not listed"));
      MakeCheckedSet();
      if (!outputListed) {
        std::string text = TextOf(testfiles::ReadFile(Path("Set.sha256")));
        const std::size_t line = text.find("  data.bin\n");
        ASSERT_NE(line, std::string::npos) << text;
        text.erase(line - 64, 64 + std::string("  data.bin\n").size());
        testfiles::WriteFile(Path("Set.sha256"), testfiles::ToBytes(text));
      }
      fs::remove_all(Path("out"));
      fs::create_directory(Path("out"));
      fs::remove(mark);
      fs::remove(resume);
      const fs::path changed = Path(c.Changed);
      const std::size_t at = fs::file_size(changed) - 1 - c.At;

      RunSetup setup;
      setup.Env = {{"LD_PRELOAD", SELFBUILD_PAUSE_AT_PATH},
                   {"SELFBUILD_PAUSE_CALL", "copy_file_range"},
                   {"SELFBUILD_PAUSE_NTH", "2"},
                   {"SELFBUILD_PAUSE_MARK", mark.string()},
                   {"SELFBUILD_PAUSE_RESUME", resume.string()}};
      bool paused = false;
      setup.WhileRunning = [&](pid_t pid) {
        for (int i = 0; i < 6000 && !paused && StillRunning(pid); ++i) {
          paused = fs::exists(mark);
          if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (paused) {
          // In place: the open piece keeps its identity and its length.
          std::fstream file(changed, std::ios::in | std::ios::out | std::ios::binary);
          file.seekg(static_cast<std::streamoff>(at));
          const char was = static_cast<char>(file.get());
          file.seekp(static_cast<std::streamoff>(at));
          file.put(static_cast<char>(was ^ 0x20));
          file.close();
        }
        testfiles::WriteFile(resume, {});
      };
      const RunResult r = Join({"Set.run", "-o", "out", "--progress", "never"}, setup);
      fs::remove(mark);
      fs::remove(resume);
      ASSERT_TRUE(paused) << "the tool never copied inside the system; " << Describe(r);
      if (c.Named == nullptr) {
        EXPECT_EQ(r.Exit, 0) << Describe(r);
        EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out/data.bin")), Original));
      } else {
        EXPECT_EQ(r.Exit, 3) << Describe(r);
        EXPECT_THAT(r.Err, HasSubstr(c.Named));
        ExpectNothingPlaced(Path("out/data.bin"));
      }
    }
  }
}

}  // namespace

namespace {

// --delete-pieces deletes only after a rebuild verified against the set's
// checksum file: with --no-verify it is refused, and where the set has no
// checksum file nothing is written. A damaged piece then never costs the
// only copy of its data.
TEST_F(SelfBuildJoinTest, DeletePiecesOnlyAfterAVerifiedRebuild) {
  struct Case {
    const char* Name;
    bool Sums;
    std::vector<std::string> Args;
    int Exit;
    const char* Message;
  };
  const Case cases[] = {
      {"NoVerify", true, {"Set.run", "-o", "out", "--no-verify", "--delete-pieces"}, 2,
       "--delete-pieces deletes the pieces only after a verified rebuild: it does not go with --no-verify"},
      {"NoChecksumFile", false, {"Set.run", "-o", "out", "--delete-pieces"}, 0,
       "kept the pieces: --delete-pieces deletes them only after a verified rebuild, and there is no Set.sha256 to "
       "verify it against"},
      {"DamagedPiece", true, {"Set.run", "-o", "out", "--delete-pieces"}, 3, "Set.002 does not match its checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeCheckedSet();
    if (!c.Sums) fs::remove(Path("Set.sha256"));
    Bytes piece = testfiles::ReadFile(Path("Set.002"));
    piece[100] ^= std::byte{0x40};
    testfiles::WriteFile(Path("Set.002"), piece);
    fs::remove_all(Path("out"));
    const auto before = testfiles::SnapshotTree(Dir);
    const RunResult r = Join(c.Args);
    EXPECT_EQ(r.Exit, c.Exit) << Describe(r);
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
    // The rebuilt file (wrong, unchecked) is all that was added.
    if (c.Exit == 0) {
      EXPECT_TRUE(fs::exists(Path("out/data.bin")));
    }
    fs::remove_all(Path("out"));
    EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
  }
  MakeCheckedSet();
  const RunResult verified = Join({"Set.run", "-o", "out", "--delete-pieces"});
  ASSERT_EQ(verified.Exit, 0) << Describe(verified);
  for (const char* piece : {"Set.001", "Set.002", "Set.003"}) EXPECT_FALSE(fs::exists(Path(piece))) << piece;
  EXPECT_TRUE(fs::exists(Path("Set.run")));
}

// Output that could not be written is a failure, as coreutils has it: a
// script on a full disk never gets an empty report with status 0. Each of
// the tools' outputs goes to /dev/full in turn; the same commands succeed
// where their output can be written.
TEST_F(SelfBuildJoinTest, OutputThatCannotBeWrittenFailsTheCommand) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  MakeCheckedSet();
  struct Case {
    const char* Name;
    bool Make;
    std::vector<std::string> Args;
    const char* Redirect;
  };
  const Case cases[] = {
      {"JoinInfoJson", false, {"Set.run", "--info", "--json"}, ">/dev/full"},
      {"JoinInfo", false, {"Set.run", "--info"}, ">/dev/full"},
      {"JoinHelp", false, {"--help"}, ">/dev/full"},
      {"JoinVersion", false, {"--version"}, ">/dev/full"},
      {"JoinOutputPath", false, {"Set.run", "-o", "out", "--force"}, ">/dev/full"},
      {"JoinNotes", false, {"Set.run", "--check"}, "2>/dev/full"},
      {"MakeReport", true, {"data.bin", "-o", "Made.run", "--stub", "stub", "--piece-size", "3000", "--force"},
       ">/dev/full"},
      {"MakeHelp", true, {"--help"}, ">/dev/full"},
      {"MakeVersion", true, {"--version"}, ">/dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RunSetup shell;
    shell.Tool = "/bin/sh";
    std::vector<std::string> args{"-c", std::string("exec \"$0\" \"$@\" ") + c.Redirect,
                                  c.Make ? SELFBUILD_MAKE_PATH : SELFBUILD_JOIN_PATH};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const RunResult full = Join(args, shell);
    EXPECT_EQ(full.Exit, 1) << Describe(full);
    if (std::string_view(c.Redirect).starts_with(">")) {
      EXPECT_THAT(full.Err, HasSubstr("write error on standard output"));
    }
    args[1] = "exec \"$0\" \"$@\" >/dev/null 2>/dev/null";
    const RunResult null = Join(args, shell);
    EXPECT_EQ(null.Exit, 0) << Describe(null);
  }
}

}  // namespace

namespace {

// Where the output's folder can neither move a file in without replacing
// nor make a second name for it (as FUSE answers for a file system with
// neither), the rebuild says so before it writes, with what to do: a
// rebuild without --force would otherwise fail only at the very end.
TEST_F(SelfBuildJoinTest, AFolderThatCannotMoveWithoutReplacingIsNamedBeforeWriting) {
  MakeCheckedSet();
  fs::create_directory(Path("out"));
  const fs::path log = Dir.parent_path() / (Dir.filename().string() + ".child");
  const std::initializer_list<testfiles::RefusedCall> noSafeMove = {
      {SYS_renameat2, EINVAL}, {SYS_link, EPERM}, {SYS_linkat, EPERM}};
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force" : "without --force");
    std::vector<std::string> args{"Set.run", "-o", "out"};
    if (force) args.push_back("--force");
    // The tool runs in the child, under its filter; the child tells how it went.
    const int status = testfiles::RunWithCallsRefused(noSafeMove, [&] {
      const RunResult r = Join(args);
      testfiles::WriteFile(log, testfiles::ToBytes(Describe(r)));
      if (force) return r.Exit == 0 ? 0 : 1;
      return r.Exit == 1 && r.Err.find("cannot rebuild into out: its folder's file system can move a file into place "
                                       "only by replacing a file of that name, had one appeared meanwhile; give "
                                       "--force to allow that, or another folder with -o; nothing was written") !=
                                std::string::npos
                 ? 0
                 : 1;
    });
    EXPECT_EQ(status, 0) << (fs::exists(log) ? TextOf(testfiles::ReadFile(log)) : "");
    fs::remove(log);
    if (force) {
      EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out/data.bin")), Original));
    } else {
      ExpectNothingPlaced(Path("out/data.bin"));
    }
  }

  // selfbuild-make the same, for the set it writes.
  const auto before = testfiles::SnapshotTree(Dir);
  const int made = testfiles::RunWithCallsRefused(noSafeMove, [&] {
    const RunResult r = Make({"data.bin", "-o", "out/New.run", "--stub", "stub", "--piece-size", "3000"});
    testfiles::WriteFile(log, testfiles::ToBytes(Describe(r)));
    return r.Exit == 1 && r.Err.find("cannot write the set into out: its file system can move a file into place only "
                                     "by replacing a file of that name, had one appeared meanwhile; give --force to "
                                     "allow that, or write the set into another folder; nothing was written") !=
                              std::string::npos
               ? 0
               : 1;
  });
  EXPECT_EQ(made, 0) << (fs::exists(log) ? TextOf(testfiles::ReadFile(log)) : "");
  fs::remove(log);
  EXPECT_TRUE(SameTree(testfiles::SnapshotTree(Dir), before));
}

}  // namespace

namespace {

// A set of 100,000 piece files is made with the usual soft limit of 1,024
// open files (selfbuild-make holds no finished file open), and checked
// against its checksum file, each piece's line found by its name at once.
// On a tmpfs: 100,000 flushes to a disk take minutes. The times go to the
// log; no test asserts a speed.
TEST_F(SelfBuildJoinTest, AHundredThousandPiecesUnderTheUsualOpenFileLimit) {
  if (!MountTmpfs(Path("many"), "size=700m,nr_inodes=200k")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const Bytes data = testfiles::Pattern(100'001, 31);
  testfiles::WriteFile(Path("many/data.bin"), data);
  auto timed = [&](const char* tool, const std::string& command) {
    RunSetup shell;
    shell.Tool = "/bin/sh";
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = Join({"-c", "ulimit -Sn 1024 && cd many && exec \"$0\" " + command, tool}, shell);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("%s %s: %.1f s\n", fs::path(tool).filename().c_str(), command.c_str(), took.count());
    return r;
  };
  const RunResult made =
      timed(SELFBUILD_MAKE_PATH, "data.bin -o Many.run --stub ../stub --first-piece 1 --piece-size 1 --checksums -q");
  ASSERT_EQ(made.Exit, 0) << made.Err.substr(0, 2000);
  EXPECT_TRUE(fs::exists(Path("many/Many.100000")));
  EXPECT_FALSE(fs::exists(Path("many/Many.100001")));
  const RunResult checked = timed(SELFBUILD_JOIN_PATH, "Many.run --check --progress never");
  EXPECT_EQ(checked.Exit, 0) << checked.Err.substr(0, 2000);
  EXPECT_THAT(checked.Err, HasSubstr("checksums match"));
}

}  // namespace

namespace {

// A checksum file near the 16 MiB a rebuild reads (some 240,000 lines of
// other files besides the set's) is read by each tool in a moment: a check
// of the set, and selfbuild-make --force, which reads the earlier set's
// file. The times go to the log; no test asserts a speed.
TEST_F(SelfBuildJoinTest, ALongChecksumFileIsReadByEveryTool) {
  MakeCheckedSet();
  std::string text = TextOf(testfiles::ReadFile(Path("Set.sha256")));
  const std::string digest(64, 'a');
  for (std::size_t n = 0; text.size() + 100 < (std::size_t{16} << 20); ++n)
    text += digest + "  some other file of a long list." + std::to_string(n) + "\n";
  testfiles::WriteFile(Path("Set.sha256"), testfiles::ToBytes(text));
  auto timed = [&](const char* what, const std::function<RunResult()>& run) {
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("%s with a %zu-byte checksum file: %.2f s\n", what, text.size(), took.count());
    return r;
  };
  const RunResult checked = timed("selfbuild-join --check", [&] { return Join({"Set.run", "--check"}); });
  EXPECT_EQ(checked.Exit, 0) << Describe(checked);
  EXPECT_THAT(checked.Err, HasSubstr("checksums match"));
  const RunResult made = timed("selfbuild-make --force", [&] {
    return Make({"data.bin", "-o", "Set.run", "--stub", "stub", "--piece-size", "5000", "--checksums", "--force"});
  });
  EXPECT_EQ(made.Exit, 0) << Describe(made);
  EXPECT_FALSE(fs::exists(Path("Set.003"))) << "the earlier set's last piece, listed in its checksum file, is removed";
}

}  // namespace
