// Libraries of the system loaded at run time rather than imported (Windows;
// the Linux stub loads its X libraries by their sonames, gui/fltk).
#pragma once

namespace platform {

// Loads the DLL name (such as "comctl32.dll", at most 31 characters) by
// its full System32 path, and the DLLs it needs in turn from System32 only:
// a program run from a downloads folder, where anyone may have left a DLL,
// never loads one from there. Null when it cannot be loaded (GetLastError says why). The DLL
// stays loaded for the life of the program.
void* LoadSystemLibrary(const char* name);

}  // namespace platform
