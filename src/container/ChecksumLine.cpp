// Writing a line of a checksum file, for the maker and the tests: a file of
// its own, so that a program that only reads checksum files links none of it.
#include "container/Checksums.h"

namespace checksums {

std::string Line(std::string_view hex, std::string_view fileName) {
  std::string name;
  bool escaped = false;
  for (char c : fileName) {
    if (c == '\\') name += "\\\\";
    else if (c == '\n') name += "\\n";
    else if (c == '\r') name += "\\r";
    else name += c;
    escaped = escaped || c == '\\' || c == '\n' || c == '\r';
  }
  return (escaped ? "\\" : "") + std::string(hex) + "  " + name + "\n";
}

}  // namespace checksums
