// The rules for the texts of a header the maker writes: lines end in CR LF,
// each text fits its field as it is stored (never cut), a Windows stub's
// texts are in Windows-1252, and the rebuilt file's name is a plain file
// name under the rules of the system the stub runs on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "maker/Maker.h"

namespace maker {

enum class Field { Title, Info, FileName, TargetDir };
std::size_t CapacityOf(Field field);

// The format separates lines with CR LF; an LF without its CR is given one.
std::string WithCrLf(std::string_view text);

// The header as the user asked for it. Without FileName the input's own
// name is taken.
struct HeaderRequest {
  std::optional<std::string> Title, Info, FileName, TargetDir;
  std::string InputPath;
  bool AutoBuild = false;
  bool DeleteAfterBuild = false;
};

// Which text a failure concerns, and what is wrong with it.
struct TextProblem {
  Field Which = Field::Title;
  bool FromInputName = false;  // the file name is the input's, not one given
  bool InfoGrew = false;       // the info is longer for its CR LF line ends
  char32_t Missing = 0;        // NotInCodePage: the character
  std::string_view NameProblem;  // NotPlainName: reads after "the file name ..."
};

// The texts as they go into the header, each checked against its field
// (MakeError::TextTooLong).
Failure HeaderFieldsFrom(const HeaderRequest& request, HeaderFields& fields, TextProblem& problem);

// A Windows stub shows its header's texts in the Windows code page: texts
// given in UTF-8 go into the header in Windows-1252, and a character that
// the code page lacks is refused (MakeError::NotInCodePage), not stored as
// bytes that Windows would show as other characters.
Failure ToWindowsCodePage(HeaderFields& fields, bool fileNameGiven, TextProblem& problem);

// The rebuilt file's name checked as the stub will check it: a Linux stub
// reads the bytes as UTF-8, a Windows stub as they are
// (MakeError::NotPlainName).
Failure CheckRebuiltName(const HeaderFields& fields, bool windowsStub, bool fileNameGiven, TextProblem& problem);

}  // namespace maker
