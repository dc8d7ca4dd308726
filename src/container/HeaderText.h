// The header's text bytes as this system's text, and the rebuilt file's
// name made from them. Self-build files made on Windows carry ANSI bytes,
// others UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Valid UTF-8 sequences are kept as they are; every other byte is read as
// Windows-1252 and written as UTF-8.
std::string DecodeHeaderText(std::string_view bytes);

// UTF-8 text as the Windows-1252 bytes that a Windows stub shows, the
// inverse of DecodeHeaderText: characters of the code page become its
// bytes, bytes that are not UTF-8 stay as they are. Empty, with missing set
// to the first character the code page lacks, when there is one.
std::optional<std::string> EncodeWindows1252(std::string_view utf8, char32_t& missing);

// Header text as this system's own text, for the windows and for file
// names alike: decoded as above where the system's text is UTF-8, the bytes
// as they are where it is the ANSI code page the header was written in.
std::string NativeHeaderText(std::string_view bytes);

// The rebuilt file's name, or why the header's name cannot be one.
struct OutputName {
  std::string Name;          // this system's text; empty when refused
  std::string_view Problem;  // empty when accepted; reads after "the file name ..."
  bool Accepted() const { return Problem.empty(); }
};

// The one way every program turns the header's FileName bytes into the
// rebuilt file's name: the bytes read as the text of a system (decoded as
// DecodeHeaderText does where utf8Text, as they are otherwise), then held to
// FileNameProblem under that system's rules.
OutputName OutputFileName(std::string_view fileNameBytes, bool utf8Text, bool windowsNames);
// The same for the system this program runs on.
OutputName NativeOutputFileName(std::string_view fileNameBytes);
