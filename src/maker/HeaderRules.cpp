// Checking and storing the header's texts.
#include "maker/HeaderRules.h"

#include <utility>

#include "container/HeaderText.h"
#include "platform/Platform.h"

namespace maker {

std::size_t CapacityOf(Field field) {
  switch (field) {
    case Field::Title: return TitleCapacity;
    case Field::Info: return InfoCapacity;
    case Field::FileName: return FileNameCapacity;
    case Field::TargetDir: return TargetDirCapacity;
  }
  // Reached only by a value outside the enum; a capacity of 0 then refuses any text but an empty
  // one.
  return 0;
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The test for i == 0 keeps text[i - 1] inside the text. "a\nb\r\n" becomes "a\r\nb\r\n"; a CR
    // without LF stays as it is, so a second run changes nothing.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// All fields are filled before the first is checked, so after a failure they still hold the full
// texts, and problem.Which names the first that is too long in the order of the table below.
Failure HeaderFieldsFrom(const HeaderRequest& request, HeaderFields& fields, TextProblem& problem) {
  fields.Title = request.Title.value_or("");
  // Converted before the size check, so that the added CRs count against the capacity.
  fields.Info = WithCrLf(request.Info.value_or(""));
  fields.TargetDir = request.TargetDir.value_or("");
  fields.AutoBuild = request.AutoBuild;
  fields.DeleteAfterBuild = request.DeleteAfterBuild;
  if (request.FileName) {
    fields.FileName = *request.FileName;
  } else {
    fields.FileName = platform::FileNameOf(request.InputPath);
  }
  problem = TextProblem{};
  problem.FromInputName = !request.FileName;
  // WithCrLf only ever adds bytes, so a different size means a longer text: two bare LFs make it
  // two bytes longer.
  problem.InfoGrew = request.Info && fields.Info.size() != request.Info->size();
  const std::pair<Field, const std::string*> texts[] = {{Field::Title, &fields.Title},
                                                         {Field::Info, &fields.Info},
                                                         {Field::TargetDir, &fields.TargetDir},
                                                         {Field::FileName, &fields.FileName}};
  for (const auto& [field, text] : texts)
    if (text->size() > CapacityOf(field)) {
      problem.Which = field;
      return MakeError::TextTooLong;
    }
  return {};
}

// Works in place, one text after another: a failure leaves the earlier ones already converted, so
// fields must not be passed in again. A character takes one byte in Windows-1252 and at least one
// in UTF-8, so a text that fit its field still fits.
Failure ToWindowsCodePage(HeaderFields& fields, bool fileNameGiven, TextProblem& problem) {
  problem = TextProblem{};
  problem.FromInputName = !fileNameGiven;
  const std::pair<Field, std::string*> texts[] = {{Field::Title, &fields.Title},
                                                   {Field::Info, &fields.Info},
                                                   {Field::TargetDir, &fields.TargetDir},
                                                   {Field::FileName, &fields.FileName}};
  for (const auto& [field, text] : texts) {
    char32_t missing = 0;
    std::optional<std::string> encoded = EncodeWindows1252(*text, missing);
    if (!encoded) {
      problem.Which = field;
      problem.Missing = missing;
      return MakeError::NotInCodePage;
    }
    *text = std::move(*encoded);
  }
  return {};
}

// Expects FileName in the bytes the header will store, for a Windows stub after ToWindowsCodePage.
// problem.Which is set even on success, so only the returned Failure tells whether the name was
// refused.
Failure CheckRebuiltName(const HeaderFields& fields, bool windowsStub, bool fileNameGiven, TextProblem& problem) {
  problem = TextProblem{};
  problem.Which = Field::FileName;
  problem.FromInputName = !fileNameGiven;
  const OutputName rebuilt = OutputFileName(fields.FileName, !windowsStub, windowsStub);
  if (rebuilt.Accepted()) return {};
  problem.NameProblem = rebuilt.Problem;
  return MakeError::NotPlainName;
}

}  // namespace maker
