// The Windows stub's own error categories (StubRuntime.cpp) compare Windows
// errors with std::errc values through PortableErrorOf: it must say what the
// C++ library's std::system_category() says, for every code.
#include <gtest/gtest.h>

#include <system_error>
#include <vector>

#include "stub/SystemErrors.h"

TEST(SystemErrorsTest, EveryCodeMeansWhatTheLibrarySays) {
  std::vector<unsigned long> codes;
  for (unsigned long code = 0; code <= 0xFFFF; ++code) codes.push_back(code);
  // Beyond the table's 16 bits: not the codes whose low bits they share.
  for (unsigned long code : {0x10002ul, 0x10005ul, 0x80070002ul, 0xFFFFFFFFul}) codes.push_back(code);

  int differences = 0;
  for (unsigned long code : codes) {
    const int value = static_cast<int>(code);
    const std::error_condition library = std::system_category().default_error_condition(value);
    const int portable = stubruntime::PortableErrorOf(code);
    const std::error_condition stub = portable < 0 ? std::error_condition(value, std::system_category())
                                                   : std::error_condition(portable, std::generic_category());
    if (library != stub) {
      ADD_FAILURE() << "Windows error " << code << ": the library gives " << library.category().name() << " "
                    << library.value() << ", the stub's table " << portable;
      if (++differences == 20) break;
    }
  }
}
