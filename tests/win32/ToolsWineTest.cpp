// selfbuild-make.exe and selfbuild-join.exe run as Windows console programs
// under Wine: sets made and rebuilt by them, sets made on Linux, their exit
// statuses and what they leave on disk after a refusal.
#include "WindowsApi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "WinTestFiles.h"
#include "container/SelfBuildHeader.h"
#include "platform/Hash.h"

namespace {

namespace fs = std::filesystem;
using wintest::Bytes;
using wintest::Pattern;
using wintest::ReadFile;
using wintest::WriteFile;

constexpr DWORD ExitOk = 0;
constexpr DWORD ExitFailure = 1;
constexpr DWORD ExitUsage = 2;
constexpr DWORD ExitMismatch = 3;

fs::path MakeTool() { return wintest::BesideThisProgram("selfbuild-make.exe"); }
fs::path JoinTool() { return wintest::BesideThisProgram("selfbuild-join.exe"); }
fs::path Stub() { return wintest::BesideThisProgram("selfbuild-stub.exe"); }

// One argument as the C runtime's command-line parser reads it back.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + '"';
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Result {
  DWORD Exit = 0xFFFFFFFF;
  std::string Out, Err;
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << "exit " << r.Exit << "\n--- stdout\n" << r.Out << "--- stderr\n" << r.Err;
}

// Runs program with args in folder, standard output and error caught in
// files, no input, no console (none is needed, and one made for the program
// could outlive it holding the files); waits for the end.
Result RunTool(const fs::path& program, const std::vector<std::string>& args, const fs::path& folder,
               const fs::path& captureDir) {
  Result result;
  const fs::path outPath = captureDir / "stdout.txt", errPath = captureDir / "stderr.txt";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto open = [&](const fs::path& p, DWORD access, DWORD disposition) {
    return ::CreateFileA(p.string().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = open(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = open(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE in = open("NUL", GENERIC_READ, OPEN_EXISTING);
  std::string command = Quote(program.string());
  for (const auto& arg : args) command += " " + Quote(arg);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = out;
  start.hStdError = err;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessA(program.string().c_str(), command.data(), nullptr, nullptr, TRUE,
                                        DETACHED_PROCESS, nullptr,
                                        folder.string().c_str(), &start, &process);
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (!started) {
    ADD_FAILURE() << "cannot start " << command << ": error " << ::GetLastError();
    return result;
  }
  if (::WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 99);
    ADD_FAILURE() << command << " did not end within two minutes";
  }
  ::GetExitCodeProcess(process.hProcess, &result.Exit);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  result.Out = Slurp(outPath);
  result.Err = Slurp(errPath);
  // A program the tool started (a signing command in cmd.exe) may hold the
  // files a moment longer than the tool lives.
  for (const fs::path& path : {outPath, errPath}) {
    std::error_code ec;
    for (int tries = 0; tries < 50 && !fs::remove(path, ec) && ec; ++tries) ::Sleep(100);
  }
  return result;
}

std::string Sha256Of(const Bytes& bytes) {
  platform::Sha256 hash;
  hash.Update(bytes);
  std::error_code ec;
  const auto digest = hash.Final(ec);
  EXPECT_FALSE(ec) << ec.message();
  return platform::HexOf(digest);
}

class ToolsWineTest : public wintest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Capture = Dir / "capture";
    fs::create_directories(Capture);
    fs::create_directories(Dir / "work");
    Original = Pattern(300000, 5);
    WriteFile(Work() / "holiday.bin", Original);
  }
  fs::path Work() const { return Dir / "work"; }
  std::string W(std::string_view name) const { return (Work() / name).string(); }

  Result Make(std::vector<std::string> args) { return RunTool(MakeTool(), args, Work(), Capture); }
  Result Join(std::vector<std::string> args) { return RunTool(JoinTool(), args, Work(), Capture); }

  // holiday.bin cut by the Windows selfbuild-make into set.exe and three
  // piece files, with a checksum file.
  void MakeSet() {
    const Result made = Make({"holiday.bin", "-o", "set.exe", "--stub", Stub().string(), "--pieces", "4", "--title",
                              "Holiday", "--checksums"});
    ASSERT_EQ(made.Exit, ExitOk) << made;
  }

  fs::path Capture;
  Bytes Original;
};

TEST_F(ToolsWineTest, MakeAndJoinRoundTripWithChecksums) {
  const Result made = Make({"holiday.bin", "-o", "set.exe", "--stub", Stub().string(), "--pieces", "4", "--title",
                            "Holiday", "--info", "two lines\nof text", "--checksums"});
  ASSERT_EQ(made.Exit, ExitOk) << made;

  // The set: the stub, the header, the first piece; three piece files; the
  // checksum file with a line for each and one for the rebuilt file.
  const Bytes self = ReadFile(Work() / "set.exe");
  const Bytes stub = ReadFile(Stub());
  ASSERT_GT(self.size(), stub.size() + HeaderSize);
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), self.begin()));
  Bytes joined(self.begin() + static_cast<std::ptrdiff_t>(stub.size() + HeaderSize), self.end());
  for (int n = 1; n <= 3; ++n) {
    const Bytes piece = ReadFile(Work() / ("set.00" + std::to_string(n)));
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(joined, Original);
  EXPECT_FALSE(fs::exists(Work() / "set.004"));
  const std::string sums = Slurp(Work() / "set.sha256");
  EXPECT_NE(sums.find(Sha256Of(self) + "  set.exe\n"), std::string::npos) << sums;
  EXPECT_NE(sums.find(Sha256Of(ReadFile(Work() / "set.002")) + "  set.002\n"), std::string::npos) << sums;
  EXPECT_NE(sums.find(Sha256Of(Original) + "  holiday.bin\n"), std::string::npos) << sums;

  const Result info = Join({"--info", "set.exe"});
  EXPECT_EQ(info.Exit, ExitOk) << info;
  EXPECT_NE(info.Out.find("Holiday"), std::string::npos) << info;
  EXPECT_NE(info.Out.find("holiday.bin"), std::string::npos) << info;
  EXPECT_NE(info.Out.find("set.003"), std::string::npos) << info;

  const Result check = Join({"--check", "set.exe"});
  EXPECT_EQ(check.Exit, ExitOk) << check;
  EXPECT_NE(check.Err.find("checksums match"), std::string::npos) << check;

  // Rebuilt into a folder that does not exist yet; stdout is the path alone,
  // as a line of a Windows console program.
  const fs::path out = Dir / "rebuilt" / "here";
  const Result rebuilt = Join({W("set.exe"), "-o", out.string()});
  ASSERT_EQ(rebuilt.Exit, ExitOk) << rebuilt;
  EXPECT_EQ(rebuilt.Out, (out / "holiday.bin").string() + "\r\n");
  EXPECT_EQ(ReadFile(out / "holiday.bin"), Original);
  EXPECT_EQ(wintest::EntriesIn(out), std::vector<std::string>{"holiday.bin"});
}

// Without --stub the tool takes selfbuild-stub.exe from its own folder; the
// whole input goes into the first piece.
TEST_F(ToolsWineTest, MakeFindsTheStubBesideItself) {
  const Result made = Make({"holiday.bin", "-o", "set.exe"});
  ASSERT_EQ(made.Exit, ExitOk) << made;
  const Bytes stub = ReadFile(Stub());
  const Bytes self = ReadFile(Work() / "set.exe");
  ASSERT_GE(self.size(), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), self.begin()));
  EXPECT_FALSE(fs::exists(Work() / "set.001"));
  const Result rebuilt = Join({"set.exe", "-o", "out", "-q"});
  ASSERT_EQ(rebuilt.Exit, ExitOk) << rebuilt;
  EXPECT_EQ(ReadFile(Work() / "out" / "holiday.bin"), Original);

  // --for this build's own system takes the same stub; a Linux stub is not
  // beside it, and asking for one writes nothing.
  const Result own = Make({"holiday.bin", "-o", "own.exe", "--for", sizeof(void*) == 8 ? "windows64" : "windows"});
  ASSERT_EQ(own.Exit, ExitOk) << own;
  EXPECT_EQ(ReadFile(Work() / "own.exe"), self);
  const Result linux = Make({"holiday.bin", "-o", "linux.run", "--for", "linux"});
  EXPECT_EQ(linux.Exit, ExitFailure) << linux;
  EXPECT_NE(linux.Err.find("no stub for linux"), std::string::npos) << linux;
  EXPECT_FALSE(fs::exists(Work() / "linux.run"));
}

// Sets written on Linux by the native selfbuild-make: around the Windows stub
// and around the Linux stub, both with checksum files (LF line ends).
TEST_F(ToolsWineTest, RebuildsSetsMadeOnLinux) {
  const char* made = std::getenv("SELFBUILD_TOOLS_LINUX_MADE");
  if (!made || !*made) GTEST_SKIP() << "SELFBUILD_NATIVE_BIN was not given to CMake";
  const fs::path from(made);
  const Bytes original = ReadFile(from / "original.bin");
  ASSERT_FALSE(original.empty());
  for (const std::string name : {"forwindows", "forlinux"}) {
    SCOPED_TRACE(name);
    // A copy, so the set is left as made for the next run.
    const fs::path copy = Dir / name;
    fs::create_directories(copy);
    for (const auto& entry : fs::directory_iterator(from))
      if (entry.path().stem() == name) fs::copy_file(entry.path(), copy / entry.path().filename());
    const std::string self = (copy / (name + (name == "forwindows" ? ".exe" : ".run"))).string();

    const Result check = Join({"--check", self});
    EXPECT_EQ(check.Exit, ExitOk) << check;
    EXPECT_NE(check.Err.find("checksums match"), std::string::npos) << check;
    const Result rebuilt = Join({self, "-o", (copy / "out").string()});
    ASSERT_EQ(rebuilt.Exit, ExitOk) << rebuilt;
    EXPECT_EQ(ReadFile(copy / "out" / "linux made.bin"), original);
  }
}

// An existing output is refused and kept as it was; --force replaces it.
TEST_F(ToolsWineTest, ExistingFilesNeedForce) {
  MakeSet();
  const Bytes mine = testfiles::ToBytes("the user's own file");
  fs::create_directories(Work() / "out");
  WriteFile(Work() / "out" / "holiday.bin", mine);

  const Result refused = Join({"set.exe", "-o", "out"});
  EXPECT_EQ(refused.Exit, ExitFailure) << refused;
  EXPECT_NE(refused.Err.find("--force"), std::string::npos) << refused;
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(ReadFile(Work() / "out" / "holiday.bin"), mine);
  EXPECT_EQ(wintest::EntriesIn(Work() / "out"), std::vector<std::string>{"holiday.bin"});

  const Result forced = Join({"set.exe", "-o", "out", "--force"});
  EXPECT_EQ(forced.Exit, ExitOk) << forced;
  EXPECT_EQ(ReadFile(Work() / "out" / "holiday.bin"), Original);

  // The maker the same way: the set stays as it was without --force.
  const Bytes before = ReadFile(Work() / "set.001");
  WriteFile(Work() / "other.bin", Pattern(1000, 9));
  const Result again = Make({"other.bin", "-o", "set.exe", "--stub", Stub().string(), "--pieces", "2"});
  EXPECT_EQ(again.Exit, ExitFailure) << again;
  EXPECT_NE(again.Err.find("--force"), std::string::npos) << again;
  EXPECT_EQ(ReadFile(Work() / "set.001"), before);
  const Result replaced = Make({"other.bin", "-o", "set.exe", "--stub", Stub().string(), "--pieces", "2", "--force"});
  EXPECT_EQ(replaced.Exit, ExitOk) << replaced;
  EXPECT_NE(ReadFile(Work() / "set.001"), before);
}

// "-o C:" alone is the drive's current folder, as the stub takes it: the
// output goes there, never to the drive's root.
TEST_F(ToolsWineTest, ADriveAloneIsItsCurrentFolder) {
  MakeSet();
  const fs::path sub = Work() / "sub";
  fs::create_directories(sub);
  const std::string drive = Work().string().substr(0, 2);
  const fs::path root = drive + "\\holiday.bin";
  ASSERT_FALSE(fs::exists(root)) << "left by something else";
  const Result r = RunTool(JoinTool(), {(Work() / "set.exe").string(), "-o", drive}, sub, Capture);
  EXPECT_EQ(r.Exit, ExitOk) << r;
  EXPECT_EQ(ReadFile(sub / "holiday.bin"), Original);
  EXPECT_FALSE(fs::exists(root));
  fs::remove(root);
}

// Names in the checksum file are matched as Windows matches file names,
// ignoring case: a set run as SET.EXE is the one listed as set.exe, and a
// damaged piece is caught; nothing is deleted.
TEST_F(ToolsWineTest, ChecksumNamesIgnoreCaseAsWindowsDoes) {
  MakeSet();
  Bytes piece = ReadFile(Work() / "set.002");
  piece[10] ^= std::byte{1};
  WriteFile(Work() / "set.002", piece);
  const Result r = Join({"SET.EXE", "-o", "out", "--delete-pieces"});
  EXPECT_EQ(r.Exit, ExitMismatch) << r;
  EXPECT_NE(r.Err.find("does not match its checksum"), std::string::npos) << r;
  for (const char* name : {"set.001", "set.002", "set.003"}) EXPECT_TRUE(fs::exists(Work() / name)) << name;
  EXPECT_FALSE(fs::exists(Work() / "out" / "holiday.bin"));
}

// A damaged set: the exit status says which kind of fault, and nothing is
// placed in the output folder.
TEST_F(ToolsWineTest, DamagedSetsEndWithTheirStatus) {
  struct Case {
    const char* What;
    void (*Damage)(const fs::path& work);
    std::vector<std::string> Args;
    DWORD Exit;
    const char* Says;
  };
  const std::vector<Case> cases = {
      {"a corrupted piece",
       [](const fs::path& w) {
         Bytes piece = ReadFile(w / "set.002");
         piece[1000] ^= std::byte{1};
         WriteFile(w / "set.002", piece);
       },
       {"set.exe", "-o", "out"}, ExitMismatch, "set.002 does not match its checksum"},
      {"a corrupted piece, checked", nullptr, {"--check", "set.exe"}, ExitMismatch, "set.002"},
      {"a piece one byte short",
       [](const fs::path& w) {
         Bytes piece = ReadFile(w / "set.003");
         piece.pop_back();
         WriteFile(w / "set.003", piece);
       },
       {"set.exe", "-o", "out"}, ExitMismatch, "set.003"},
      {"a missing piece", [](const fs::path& w) { fs::remove(w / "set.002"); }, {"set.exe", "-o", "out"},
       ExitFailure, "missing piece set.002"},
      {"a missing piece, checked", nullptr, {"--check", "set.exe"}, ExitMismatch, "set.002"},
      {"no such file", nullptr, {"nothing.exe", "-o", "out"}, ExitFailure, "nothing.exe"},
      {"no file named", nullptr, {"-o", "out"}, ExitUsage, "no FILE"},
      {"an unknown option", nullptr, {"set.exe", "--frobnicate"}, ExitUsage, "--frobnicate"},
  };
  // Each damage stays for the cases after it, until the set is made afresh.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Damage) {
      fs::remove_all(Work());
      fs::create_directories(Work());
      WriteFile(Work() / "holiday.bin", Original);
      MakeSet();
      c.Damage(Work());
    }
    const Result r = Join(c.Args);
    EXPECT_EQ(r.Exit, c.Exit) << r;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r;
    EXPECT_EQ(r.Out, "");
    if (fs::exists(Work() / "out")) {
      EXPECT_EQ(wintest::EntriesIn(Work() / "out"), std::vector<std::string>{});
    }
  }
}

// However FILE is spelled (its short 8.3 name, trailing dots or spaces,
// which Windows drops), its pieces and its checksum file are those of its
// long name: a damaged piece is caught, and nothing is deleted or placed.
TEST_F(ToolsWineTest, TheSetIsFoundByItsLongNameHoweverItIsSpelled) {
  const Result made = Make({"holiday.bin", "-o", "Holiday Photos.exe", "--stub", Stub().string(), "--pieces", "4",
                            "--checksums"});
  ASSERT_EQ(made.Exit, ExitOk) << made;
  Bytes piece = ReadFile(Work() / "Holiday Photos.003");
  piece[10] ^= std::byte{1};
  WriteFile(Work() / "Holiday Photos.003", piece);
  char shortPath[MAX_PATH];
  const DWORD length = ::GetShortPathNameA(W("Holiday Photos.exe").c_str(), shortPath, sizeof shortPath);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, sizeof shortPath);
  const std::string shortName = fs::path(shortPath).filename().string();
  ASSERT_NE(shortName, "Holiday Photos.exe") << "no short name here";
  for (const std::string& spelling : {shortName, std::string(shortPath), std::string("Holiday Photos.exe."),
                                      std::string("Holiday Photos.exe. .")}) {
    SCOPED_TRACE(spelling);
    const Result r = Join({spelling, "-o", "out", "--delete-pieces"});
    EXPECT_EQ(r.Exit, ExitMismatch) << r;
    EXPECT_NE(r.Err.find("Holiday Photos.003 does not match its checksum in"), std::string::npos) << r;
    for (const char* name : {"Holiday Photos.001", "Holiday Photos.002", "Holiday Photos.003"})
      EXPECT_TRUE(fs::exists(Work() / name)) << name;
    EXPECT_FALSE(fs::exists(Work() / "out" / "holiday.bin"));
  }
}

// Pieces found in another folder; --delete-pieces removes the piece files
// after a complete rebuild, never the self-build file.
TEST_F(ToolsWineTest, PiecesElsewhereAndDeletedAfterwards) {
  MakeSet();
  fs::create_directories(Dir / "elsewhere");
  fs::rename(Work() / "set.002", Dir / "elsewhere" / "set.002");

  const Result missing = Join({"set.exe", "-o", "out"});
  EXPECT_EQ(missing.Exit, ExitFailure) << missing;
  const Result rebuilt =
      Join({"set.exe", "-o", "out", "--pieces-dir", (Dir / "elsewhere").string(), "--delete-pieces"});
  ASSERT_EQ(rebuilt.Exit, ExitOk) << rebuilt;
  EXPECT_EQ(ReadFile(Work() / "out" / "holiday.bin"), Original);
  EXPECT_TRUE(fs::exists(Work() / "set.exe"));
  EXPECT_FALSE(fs::exists(Work() / "set.001"));
  EXPECT_FALSE(fs::exists(Work() / "set.003"));
  EXPECT_FALSE(fs::exists(Dir / "elsewhere" / "set.002"));
}

// Names a Windows stub could not rebuild under are refused by the maker; a
// header naming a place outside the output folder is refused by the joiner.
TEST_F(ToolsWineTest, NamesThatAreNotPlainFiles) {
  for (const char* name : {"CON", "nul.txt", "a:b", "..", "sub\\file.bin"}) {
    SCOPED_TRACE(name);
    const Result r = Make({"holiday.bin", "-o", "set.exe", "--stub", Stub().string(), "--file-name", name});
    EXPECT_EQ(r.Exit, ExitUsage) << r;
    EXPECT_FALSE(fs::exists(Work() / "set.exe"));
  }

  const Bytes stub = ReadFile(Stub());
  const Bytes first = Pattern(100, 3);
  fs::create_directories(Work() / "out");
  for (const char* name : {"..\\escaped.bin", "C:\\escaped.bin", "AUX", "..", "x/../../escaped.bin"}) {
    SCOPED_TRACE(name);
    const Bytes header = wintest::HeaderBytes(wintest::MakeHeader(name, 100));
    WriteFile(Work() / "hostile.exe", wintest::Concat({&stub, &header, &first}));
    const Result r = Join({"hostile.exe", "-o", "out"});
    EXPECT_EQ(r.Exit, ExitFailure) << r;
    EXPECT_NE(r.Err.find("--name"), std::string::npos) << r;
    EXPECT_EQ(wintest::EntriesIn(Work() / "out"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(Work() / "escaped.bin"));
    EXPECT_FALSE(fs::exists(Dir / "escaped.bin"));
    // --name gives the file a name of the user's choosing instead.
    const Result named = Join({"hostile.exe", "-o", "out", "--name", "safe.bin"});
    EXPECT_EQ(named.Exit, ExitOk) << named;
    EXPECT_EQ(ReadFile(Work() / "out" / "safe.bin"), first);
    fs::remove(Work() / "out" / "safe.bin");
  }
}

// Ctrl-C in the console during a rebuild: the tool stops, removes what it
// wrote and ends as Windows ends a program stopped from the console.
TEST_F(ToolsWineTest, StoppedFromTheConsole) {
  // Large enough that the rebuild is still running when the signal comes:
  // 256 MiB in 1 MiB piece files.
  constexpr std::size_t PieceSize = 1 << 20;
  constexpr int Pieces = 256;
  const Bytes stub = ReadFile(Stub());
  const Bytes header =
      wintest::HeaderBytes(wintest::MakeHeader("big.bin", static_cast<std::int32_t>(PieceSize * Pieces)));
  const Bytes piece = Pattern(PieceSize, 7);
  WriteFile(Work() / "big.exe", wintest::Concat({&stub, &header, &piece}));
  for (int n = 1; n < Pieces; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "big.%03d", n);
    WriteFile(Work() / name, piece);
  }
  fs::create_directories(Work() / "out");

  // The tool runs in a console of its own, which this program then joins to
  // press Ctrl-C there (and ignores it itself).
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const fs::path errPath = Capture / "stderr.txt";
  HANDLE err = ::CreateFileA(errPath.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nullptr;
  start.hStdOutput = err;
  start.hStdError = err;
  std::string command = Quote(JoinTool().string()) + " big.exe -o out";
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessA(JoinTool().string().c_str(), command.data(), nullptr, nullptr, TRUE,
                               CREATE_NEW_CONSOLE, nullptr, Work().string().c_str(), &start, &process))
      << ::GetLastError();
  ::CloseHandle(err);
  // Once the first piece file is in, the rest is still to come.
  std::string progress;
  for (int i = 0; i < 2000 && progress.find("big.001") == std::string::npos; ++i) {
    ::Sleep(5);
    progress = Slurp(errPath);
  }
  EXPECT_NE(progress.find("big.001"), std::string::npos) << progress;
  struct Detach {
    ~Detach() {
      ::FreeConsole();
      ::SetConsoleCtrlHandler(nullptr, FALSE);
    }
  } detach;
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  ::FreeConsole();
  EXPECT_TRUE(::AttachConsole(process.dwProcessId)) << ::GetLastError();
  EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exit = 0;
  ::GetExitCodeProcess(process.hProcess, &exit);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  const std::string said = Slurp(errPath);
  EXPECT_EQ(exit, 0xC000013AU) << said;  // STATUS_CONTROL_C_EXIT
  EXPECT_NE(said.find("interrupted"), std::string::npos) << said;
  EXPECT_EQ(said.find("big.255"), std::string::npos) << said;
  EXPECT_EQ(wintest::EntriesIn(Work() / "out"), std::vector<std::string>{});
}

// CNG, as the tools hash with it, against the published digests.
TEST(ToolsHash, PublishedDigests) {
  EXPECT_EQ(Sha256Of({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Of(testfiles::ToBytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Of(testfiles::ToBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST_F(ToolsWineTest, UsageErrorsOfTheMaker) {
  const std::vector<std::vector<std::string>> cases = {
      {"holiday.bin"},
      {"-o", "set.exe"},
      {"holiday.bin", "-o", "set.exe", "--pieces", "0"},
      {"holiday.bin", "-o", "set.exe", "--piece-size", "1x"},
      {"holiday.bin", "-o", "set.exe", "--title", std::string(51, 't')},
      {"holiday.bin", "-o", "set.exe", "--bogus"},
  };
  for (const auto& args : cases) {
    const Result r = Make(args);
    EXPECT_EQ(r.Exit, ExitUsage) << r;
    EXPECT_NE(r.Err.find("selfbuild-make: "), std::string::npos) << r;
  }
  EXPECT_EQ(wintest::EntriesIn(Work()), std::vector<std::string>{"holiday.bin"});
  const Result help = Make({"--help"});
  EXPECT_EQ(help.Exit, ExitOk) << help;
  EXPECT_NE(help.Out.find("--checksums"), std::string::npos);
  const Result version = Join({"--version"});
  EXPECT_EQ(version.Exit, ExitOk) << version;
  EXPECT_NE(version.Out.find("selfbuild-join"), std::string::npos);
}


// --sign-command on Windows: run by cmd.exe with the file in
// %SELFBUILD_FILE%, before the checksum file is written; a command that
// fails leaves nothing.
TEST_F(ToolsWineTest, SignCommandRunsInCmdOnTheFinishedFile) {
  const std::string stub = Stub().string();
  // The file is there, complete, under its temporary name: the command
  // copies it aside, as a signing tool would read it.
  Result made = Make({"holiday.bin", "-o", "set.exe", "--stub", stub, "--pieces", "3", "--sign-command",
                      "(if not exist \"%SELFBUILD_FILE%\" exit 5) & copy /b \"%SELFBUILD_FILE%\" seen.exe >nul"});
  ASSERT_EQ(made.Exit, ExitOk) << made;
  EXPECT_EQ(ReadFile(Work() / "seen.exe"), ReadFile(Work() / "set.exe"));
  const Result check = Join({"--check", "set.exe"});
  EXPECT_EQ(check.Exit, ExitOk) << check;

  made = Make({"holiday.bin", "-o", "failed.exe", "--stub", stub, "--pieces", "3", "--sign-command", "exit 7"});
  EXPECT_EQ(made.Exit, ExitFailure) << made;
  EXPECT_NE(made.Err.find("the signing command failed (exit status 7)"), std::string::npos) << made;
  EXPECT_FALSE(fs::exists(Work() / "failed.exe"));
  EXPECT_FALSE(fs::exists(Work() / "failed.001"));
  EXPECT_FALSE(fs::exists(Work() / "failed.sha256"));
}

// ---- The stub's options ------------------------------------------------------

// The self-build file run with options: selfbuild-join's options for its own
// file, the same texts and exit statuses, and no window.
class StubOptionsWineTest : public ToolsWineTest {
 protected:
  void SetUp() override {
    ToolsWineTest::SetUp();
    if (!STUB_TAKES_OPTIONS) GTEST_SKIP() << "the stub is built without its options (SELFBUILD_WINDOWS_STUB_OPTIONS)";
    MakeSet();
  }
  Result Stub(std::vector<std::string> args) { return RunTool(Work() / "set.exe", args, Work(), Capture); }
};

TEST_F(StubOptionsWineTest, InfoAndJsonDescribeTheSet) {
  const Result info = Stub({"--info"});
  EXPECT_EQ(info.Exit, ExitOk) << info;
  for (const char* expected : {"Title:              Holiday\r\n", "File name:          holiday.bin\r\n",
                               "set.003  ", "Complete:           yes\r\n", "Signature:          none\r\n"})
    EXPECT_NE(info.Out.find(expected), std::string::npos) << expected << "\n" << info;
  EXPECT_EQ(info.Err, "");
  const Result json = Stub({"--info", "--json"});
  EXPECT_EQ(json.Exit, ExitOk) << json;
  EXPECT_NE(json.Out.find("\"title\": \"Holiday\""), std::string::npos) << json;
  EXPECT_NE(json.Out.find("\"complete\": true"), std::string::npos) << json;
  EXPECT_EQ(wintest::EntriesIn(Work()).size(), 6u) << "nothing written";
}

TEST_F(StubOptionsWineTest, RebuildsIntoAFolderAndNeedsForceToReplace) {
  const fs::path out = Dir / "restored" / "here";
  Result run = Stub({"-o", out.string(), "--progress", "always"});
  ASSERT_EQ(run.Exit, ExitOk) << run;
  EXPECT_EQ(run.Out, (out / "holiday.bin").string() + "\r\n");
  EXPECT_NE(run.Err.find("100%"), std::string::npos) << "the progress line\n" << run;
  EXPECT_EQ(ReadFile(out / "holiday.bin"), Original);

  WriteFile(out / "holiday.bin", Bytes{std::byte{1}});
  run = Stub({"-o", out.string(), "-q"});
  EXPECT_EQ(run.Exit, ExitFailure) << run;
  EXPECT_NE(run.Err.find("set.exe: "), std::string::npos) << run;
  EXPECT_NE(run.Err.find("--force"), std::string::npos) << run;
  EXPECT_EQ(ReadFile(out / "holiday.bin"), Bytes{std::byte{1}});

  run = Stub({"-o", out.string(), "--force", "--name", "again.bin", "--delete-pieces", "-q"});
  EXPECT_EQ(run.Exit, ExitOk) << run;
  EXPECT_EQ(ReadFile(out / "again.bin"), Original);
  EXPECT_FALSE(fs::exists(Work() / "set.001"));
  EXPECT_TRUE(fs::exists(Work() / "set.exe"));
}

TEST_F(StubOptionsWineTest, ExitStatusesOfCheckAndBadUsage) {
  Result run = Stub({"--check"});
  EXPECT_EQ(run.Exit, ExitOk) << run;
  EXPECT_NE(run.Err.find("checksums match"), std::string::npos) << run;

  Bytes piece = ReadFile(Work() / "set.002");
  piece[100] ^= std::byte{1};
  WriteFile(Work() / "set.002", piece);
  run = Stub({"--check"});
  EXPECT_EQ(run.Exit, ExitMismatch) << run;
  EXPECT_NE(run.Err.find("set.002 does not match its checksum"), std::string::npos) << run;
  run = Stub({"--check", "--no-verify"});
  EXPECT_EQ(run.Exit, ExitOk) << run;

  fs::rename(Work() / "set.003", Work() / "elsewhere.003");
  run = Stub({"-o", "out", "--no-verify"});
  EXPECT_EQ(run.Exit, ExitFailure) << run;
  EXPECT_NE(run.Err.find("missing piece set.003"), std::string::npos) << run;
  EXPECT_FALSE(fs::exists(Work() / "out" / "holiday.bin"));

  struct Usage {
    std::vector<std::string> Args;
    const char* Says;
  };
  for (const Usage& usage : {Usage{{"--bogus"}, "--bogus"}, Usage{{"--check", "other.exe"}, "unexpected argument"},
                             Usage{{"--json"}, "--json goes with --info"}}) {
    run = Stub(usage.Args);
    EXPECT_EQ(run.Exit, ExitUsage) << run;
    EXPECT_NE(run.Err.find(usage.Says), std::string::npos) << run;
    EXPECT_NE(run.Err.find("Try 'set.exe --help' for more information."), std::string::npos) << run;
  }
  run = Stub({"--help"});
  EXPECT_EQ(run.Exit, ExitOk) << run;
  EXPECT_NE(run.Out.find("Usage: set.exe [options]"), std::string::npos) << run;
  EXPECT_NE(run.Out.find("--pieces-dir DIR"), std::string::npos) << run;
  run = Stub({"--version"});
  EXPECT_EQ(run.Exit, ExitOk) << run;
  EXPECT_EQ(run.Out.rfind("set.exe ", 0), 0u) << run;
}


// Started from a console without its output redirected, as from a command
// prompt: a windowed program has no console of its own, so the stub writes
// into the console of the program that started it.
TEST_F(StubOptionsWineTest, WritesToTheConsoleItWasStartedFrom) {
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole()) << "error " << ::GetLastError();
  std::string command = Quote((Work() / "set.exe").string()) + " --version";
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, Work().string().c_str(),
                               &start, &process))
      << "error " << ::GetLastError();
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exit = 99;
  ::GetExitCodeProcess(process.hProcess, &exit);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  EXPECT_EQ(exit, ExitOk);
  // What the console shows: its first lines.
  HANDLE screen = ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) screen = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(screen, &info)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(screen);
    ::FreeConsole();
    // Wine without a display gives a console whose screen cannot be read.
    GTEST_SKIP() << "this console's screen cannot be read (error " << error << ")";
  }
  std::string shown(static_cast<std::size_t>(info.dwSize.X) * 5, ' ');
  DWORD read = 0;
  ::ReadConsoleOutputCharacterA(screen, shown.data(), static_cast<DWORD>(shown.size()), COORD{0, 0}, &read);
  ::CloseHandle(screen);
  ::FreeConsole();
  EXPECT_NE(shown.find("set.exe "), std::string::npos) << shown;
}

}  // namespace
