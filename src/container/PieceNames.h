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

// True when name is one plain file name that, put behind a folder, names a
// file in that folder and nowhere else: not empty, not "." or "..", without
// '/', '\\' or control characters, and, with windowsNames, without ':' (drive
// prefixes, streams) and not a reserved device name such as CON or NUL.txt.
bool IsPlainFileName(std::string_view name, bool windowsNames);
