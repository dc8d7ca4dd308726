// Which portable error a Windows error code stands for: the errno value that
// std::system_category() gives as its default_error_condition.
#pragma once

namespace stubruntime {

// The errno value (ENOENT for ERROR_FILE_NOT_FOUND, ...) that the C++
// library treats a Windows error as equivalent to, 0 for 0, or -1 where it
// keeps the code as a system error of its own.
int PortableErrorOf(unsigned long systemError);

}  // namespace stubruntime
