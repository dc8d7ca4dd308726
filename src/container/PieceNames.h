// Names derived from the self-build file's path and from its header: the
// piece file names, and the rule that keeps the rebuilt file in its folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The path of piece file n (n >= 1) beside the self-build file at selfPath:
// the extension of selfPath (from its last '.', unless one of extensionStops
// other than '.' comes later) is replaced by "." and n with at least three
// digits; a path without an extension gets the suffix appended.
std::string PieceFileName(std::string_view selfPath, std::int32_t n, std::string_view extensionStops);
// NAME.sha256 beside the self-build file, NAME being its path without the
// extension (as for the piece files), for its real name: on Windows the
// long name however selfPath spells it (platform::LongName).
std::string ChecksumFilePath(const std::string& selfPath);
// n in decimal digits, as std::to_string writes it.
std::string DecimalText(std::int64_t n);

// FileNameProblem below under each system's rules.
std::string_view PosixFileNameProblem(std::string_view name);
std::string_view WindowsFileNameProblem(std::string_view name);

// Why name is not one plain file name that, put behind a folder, names a
// file in that folder and nowhere else, or empty when it is one. Refused
// everywhere: empty, "." or "..", a '/' or '\\', a control character. The
// name is this system's text: without windowsNames it is UTF-8, where C1
// controls (U+0080-U+009F), the characters that reorder text on screen
// (U+202A-U+202E, U+2066-U+2069) and every other invisible format or
// separator character (Unicode categories Cf, Zl, Zp: U+200B-U+200F,
// U+2028, U+2029, U+FEFF, ...) are refused too, so that a name cannot hide
// what it is. With windowsNames it is the ANSI bytes Windows programs use,
// where these byte patterns are ordinary characters (Windows-1252 or a
// double-byte code page), and what Windows treats specially is refused
// instead: ':' (drive prefixes, streams), nothing but dots and spaces, and
// device names such as CON, NUL.txt, COM0 or LPT with a superscript digit
// (in Windows-1252 or in UTF-8).
// The reason reads after "the file name ...", e.g. "contains a control character".
// Inline, so that a program passing its own system's constant rule links
// only that system's check.
inline std::string_view FileNameProblem(std::string_view name, bool windowsNames) {
  return windowsNames ? WindowsFileNameProblem(name) : PosixFileNameProblem(name);
}

// True when FileNameProblem finds nothing.
inline bool IsPlainFileName(std::string_view name, bool windowsNames) {
  return FileNameProblem(name, windowsNames).empty();
}
