// The texts the windows make up.
#include "ui/WindowTexts.h"

#include "container/PieceNames.h"

namespace texts {

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part.data(), part.size());
  return text;
}

// Without 64-bit division, which the 32-bit Windows stub would link a
// library routine for: units are powers of two, and rounded by shifting.
std::string SizeText(std::int64_t bytes) {
  if (bytes < 1024) return Cat({DecimalText(bytes), bytes == 1 ? " byte" : " bytes"});
  int shift = 10;
  while (shift < 30 && bytes >= std::int64_t{1} << (shift + 10)) shift += 10;
  // Below 400 TiB, tenths of the unit fit in 32 bits.
  const auto tenths = static_cast<std::uint32_t>((bytes * 10 + (std::int64_t{1} << (shift - 1))) >> shift);
  const std::uint32_t tenth = tenths % 10;
  return Cat({DecimalText(tenths / 10), tenth ? "." : "", tenth ? DecimalText(tenth) : "",
              shift == 10 ? " KiB" : shift == 20 ? " MiB" : " GiB"});
}

std::string Rebuilds(std::string_view name, std::int64_t total) {
  return Cat({"Rebuilds ", name, " (", SizeText(total), ") from this file and its pieces."});
}

std::string Progress(std::string_view name, std::int64_t done, std::int64_t total, std::uint32_t elapsedMs) {
  std::string_view left;
  std::string minutes;
  // An estimate from less than two seconds says little.
  if (done > 0 && done < total && elapsedMs >= 2000) {
    const auto seconds = static_cast<std::int32_t>(elapsedMs / 1000.0 * static_cast<double>(total - done) /
                                                   static_cast<double>(done));
    minutes = DecimalText(seconds / 60);
    left = seconds < 60 ? ", less than a minute left" : " min left";
    if (seconds < 60) minutes.clear();
  }
  return Cat({name, ": ", SizeText(done), " of ", SizeText(total), minutes.empty() ? "" : ", about ", minutes, left});
}

std::string ReplaceQuestion(std::string_view name, std::string_view folder) {
  return Cat({name, " already exists in ", folder, ". Replace it?"});
}

std::string NothingWritten(std::string_view name) {
  return name.empty() ? std::string() : Cat({"\nNothing was written under the name ", name, "."});
}

std::string WhereIsPiece(std::string_view name, bool noFileThere) {
  return noFileThere ? Cat({"There is no file at that path. Where is ", name, "?"})
                     : Cat({name, " was not found. Where is it?"});
}

std::string SetProblem(const PieceSearch& search, const std::string& selfPath) {
  std::string_view why = " is missing, so the file cannot be rebuilt.";
  if (search.Outcome == PieceSearch::SelfBuildFileShort) why = " is shorter than its header says: get it again.";
  if (search.Outcome == PieceSearch::TooLong)
    why = search.Problem == selfPath ? " holds more than the whole file: it does not belong with its header."
                                     : " is longer than the rest of the file: it does not belong to this set.";
  return Cat({platform::FileNameOf(search.Problem), why});
}

}  // namespace texts
