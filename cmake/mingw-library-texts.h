// Included first in every C++ file of the Windows builds (mingw-common.cmake).
//
// The C++ library's headers pass a text to each of their internal checks
// (a string built from a null pointer, a position past the end, a size past
// the maximum), for the exception they would throw. Every object file that
// uses std::string or std::vector carries its own copies of these texts: the
// PE linker cannot merge equal strings across objects, and the 32-bit stub
// held more than 1.5 KB of them. Nothing shows them: the stub ends the
// program at such a check without a message (src/stub/StubRuntime.cpp), and
// in the tools it would end with a message naming the exception's type. So
// they are left empty here. The library marks each of these texts with __N.
#pragma once

#include <bits/c++config.h>

#undef __N
#define __N(msgid) ("")
