// Turning the header's text bytes into what the windows show. Self-build
// files made on Windows carry ANSI bytes, others UTF-8.
#pragma once

#include <string>
#include <string_view>

// Valid UTF-8 sequences are kept as they are; every other byte is read as
// Windows-1252 and written as UTF-8.
std::string DecodeHeaderText(std::string_view bytes);

// Header text as this system's own text, for the windows and for file
// names alike: decoded as above where the system's text is UTF-8, the bytes
// as they are where it is the ANSI code page the header was written in.
std::string NativeHeaderText(std::string_view bytes);

// Line breaks for the windows: CR LF, a lone CR and LF each become one "\n".
std::string DisplayLines(std::string_view text);
