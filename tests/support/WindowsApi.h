// <windows.h> as the Windows tests and their support include it: without the
// parts of the API no test uses, and without the min and max macros, which
// would stand in the way of std::min and std::max.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX 1
#endif
#include <windows.h>
