// The texts the windows make up.
#include "ui/WindowTexts.h"

#include "container/PieceNames.h"

namespace texts {

// Without 64-bit division, which the 32-bit Windows stub would link a
// library routine for: units are powers of two, and rounded by shifting.
std::string SizeText(std::int64_t bytes) {
  if (bytes < 1024) return DecimalText(bytes) + (bytes == 1 ? " byte" : " bytes");
  int shift = 10;
  while (shift < 30 && bytes >= std::int64_t{1} << (shift + 10)) shift += 10;
  // Below 400 TiB, tenths of the unit fit in 32 bits.
  const auto tenths = static_cast<std::uint32_t>((bytes * 10 + (std::int64_t{1} << (shift - 1))) >> shift);
  std::string text = DecimalText(tenths / 10);
  if (const std::uint32_t tenth = tenths % 10) text += "." + DecimalText(tenth);
  return text + (shift == 10 ? " KiB" : shift == 20 ? " MiB" : " GiB");
}

std::string Rebuilds(std::string_view name, std::int64_t total) {
  return "Rebuilds " + std::string(name) + " (" + SizeText(total) + ") from this file and its pieces.";
}

std::string Progress(std::string_view name, std::int64_t done, std::int64_t total, std::uint32_t elapsedMs) {
  std::string text = std::string(name) + ": " + SizeText(done) + " of " + SizeText(total);
  // An estimate from less than two seconds says little.
  if (done <= 0 || done >= total || elapsedMs < 2000) return text;
  const auto seconds = static_cast<std::int32_t>(elapsedMs / 1000.0 * static_cast<double>(total - done) /
                                                 static_cast<double>(done));
  if (seconds < 60) return text + ", less than a minute left";
  const std::int32_t minutes = seconds / 60;
  if (minutes < 60) return text + ", about " + DecimalText(minutes) + " min left";
  return text + ", about " + DecimalText(minutes / 60) + " h " + DecimalText(minutes % 60) + " min left";
}

std::string ReplaceQuestion(std::string_view name, std::string_view folder) {
  return std::string(name) + " already exists in " + std::string(folder) + ". Replace it?";
}

std::string NothingWritten(std::string_view name) {
  return "Nothing was written under the name " + std::string(name) + ".";
}

std::string WhereIsPiece(std::string_view name, bool noFileThere) {
  const std::string piece(name);
  return noFileThere ? "There is no file at that path. Where is " + piece + "?"
                     : piece + " was not found. Where is it?";
}

std::string PieceMissing(std::string_view name) {
  return std::string(name) + " is missing, so the file cannot be rebuilt.";
}

std::string SelfBuildFileShort(std::string_view name) {
  return std::string(name) + " is shorter than its header says: it was cut off, as by a download that did not "
         "finish. Get it again.";
}

std::string PieceTooLong(std::string_view name, bool selfBuildFile) {
  return std::string(name) + (selfBuildFile ? " holds more than the whole file" : " is longer than what is left of the file") +
         ": the pieces do not belong together.";
}

namespace {

// A few names in full; of a longer list the first two and the last.
std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names.size() > 4 && i == 2) {
      list += ", ...";
      i = names.size() - 1;
    }
    list += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > 4) list += " (" + DecimalText(static_cast<std::int64_t>(names.size())) + " files)";
  return list;
}

}  // namespace

std::string Deleted(const std::vector<std::string>& names) { return "Deleted: " + NameList(names) + "."; }

std::string NotDeleted(const std::vector<std::string>& names) { return "Could not delete: " + NameList(names) + "."; }

}  // namespace texts
