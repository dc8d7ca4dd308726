// Test support that runs on every system: temporary folders, snapshots and
// byte-built self-build files.
#include "TestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>

#include "OpenFiles.h"
#include "container/PieceNames.h"
#include "container/StubSeal.h"

namespace testfiles {

::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
  // The form with both ends stops at the end of the shorter string, so lengths may differ: "abc"
  // against "abcd" is reported as 3 bytes where 4 were expected, first difference at offset 3.
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (diff.first == actual.end() && diff.second == expected.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected; first difference at offset "
                                       << (diff.first - actual.begin());
}

void WriteSelfBuild(const std::filesystem::path& path, std::size_t stubSize, const SelfBuildHeader& header,
                    const Bytes& firstPiece) {
  // The header begins at offset stubSize, the length FakeStub records when its slot fits, and the
  // first piece follows at stubSize + sizeof header.
  const Bytes stub = FakeStub(stubSize);
  const Bytes head = HeaderBytes(header);
  WriteFile(path, Concat({&stub, &head, &firstPiece}));
}

void WriteSplit(const std::filesystem::path& selfPath, std::size_t stubSize, const SelfBuildHeader& header,
                const Bytes& original, const std::vector<std::size_t>& lengths) {
  ASSERT_FALSE(lengths.empty());
  // Checked before any cutting, because the loop moves an iterator by these lengths and would run
  // past the end of original. The std::size_t start value makes the sum run in that type instead
  // of int.
  ASSERT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::size_t{0}), original.size());
  auto at = original.begin();
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    // Ten bytes cut as {4, 3, 3} put bytes 0 to 3 behind the header in selfPath, bytes 4 to 6 in
    // piece file 1 and bytes 7 to 9 in piece file 2.
    const Bytes part(at, at + static_cast<std::ptrdiff_t>(lengths[i]));
    at += static_cast<std::ptrdiff_t>(lengths[i]);
    if (i == 0)
      WriteSelfBuild(selfPath, stubSize, header, part);
    else
      WriteFile(PiecePath(selfPath, static_cast<std::int32_t>(i)), part);
  }
}

std::filesystem::path PiecePath(const std::filesystem::path& selfPath, std::int32_t n) {
  return PieceFileName(selfPath.string(), n, "./");
}

TreeSnapshot SnapshotTree(const std::filesystem::path& dir) {
  TreeSnapshot snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // Looks at the entry itself, not at what a link points to, so a link is recorded as a link and
    // a dangling one does no harm.
    const auto status = entry.symlink_status();
    std::string what;
    if (std::filesystem::is_symlink(status)) {
      what = "link:" + std::filesystem::read_symlink(entry.path()).string();
    } else if (std::filesystem::is_directory(status)) {
      what = "folder";
    } else if (!std::filesystem::is_regular_file(status)) {
      what = "special";  // a FIFO would block a read
    } else {
      const Bytes content = ReadFile(entry.path());
      what.assign(reinterpret_cast<const char*>(content.data()), content.size());
      // The prefix keeps kinds apart: a file whose text is "folder" becomes "file:folder" and
      // cannot equal the mark of a real folder.
      what.insert(0, "file:");
    }
    // Keys are relative to dir, so snapshots of two different folders can be compared as well.
    snapshot[entry.path().lexically_relative(dir).generic_string()] = std::move(what);
  }
  return snapshot;
}

std::vector<std::string> OpenFilesUnder(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  for (const auto& path : OpenFilesIn(dir, true)) found.push_back(path.string());
  return found;
}

bool IsOpenInProcess(const std::filesystem::path& path) {
  if (path.empty()) return false;
  // Resolves links and dots but accepts a path whose last parts do not exist, where canonical
  // would throw.
  const auto wanted = std::filesystem::weakly_canonical(path);
  // A bare file name has an empty parent path; "." stands for the current folder then.
  for (const auto& open : OpenFilesIn(path.parent_path().empty() ? "." : path.parent_path(), false))
    if (open == wanted) return true;
  return false;
}

namespace {

// Compares file names only, so callers pass candidates from the output's own folder.
bool IsTemporaryOf(const std::filesystem::path& candidate, const std::filesystem::path& output) {
  const std::string name = candidate.filename().string();
  std::string prefix(1, '.');
  prefix.append(output.filename().string()).push_back('.');
  // For output a.bin the prefix is ".a.bin." with 7 characters, so a match has 7 + 8 + 5 = 20, as
  // in ".a.bin.1a2b3c4d.part". The exact length also rules out ".a.bin.part", where prefix and
  // suffix share a dot. The eight characters in the middle may be anything.
  return name.starts_with(prefix) && name.ends_with(".part") && name.size() == prefix.size() + 8 + 5;
}

}  // namespace

bool IsOutputOpen(const std::filesystem::path& path) {
  if (path.empty()) return false;
  const auto wanted = std::filesystem::weakly_canonical(path);
  for (const auto& open : OpenFilesIn(path.parent_path().empty() ? "." : path.parent_path(), false))
    if (open == wanted || IsTemporaryOf(open, path)) return true;
  return false;
}

std::vector<std::filesystem::path> TemporaryOutputs(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec))
    if (IsTemporaryOf(entry.path(), path)) found.push_back(entry.path());
  return found;
}

void TempDirTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Names of parameterized tests contain slashes, which would make nested folders:
  // "Sizes/Split.Join/0" becomes "Sizes_Split.Join_0".
  std::replace(name.begin(), name.end(), '/', '_');
  Dir = std::filesystem::temp_directory_path() / ("selfbuild-test-" + std::to_string(ThisProcessId()) + "-" + name);
  // Process ids come round again, so a folder left by an earlier run may still bear this name.
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);
}

void TempDirTest::TearDown() {
  std::error_code ec;
  // A test may have taken permissions away from Dir; without them its entries could not be listed
  // or removed. Errors go to ec, so cleaning up does not fail the test by throwing.
  std::filesystem::permissions(Dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(Dir, ec);
}

}  // namespace testfiles
