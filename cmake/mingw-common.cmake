# What both MinGW-w64 cross-builds share; the toolchain files set
# CMAKE_SYSTEM_PROCESSOR and SELFBUILD_MINGW_TRIPLE, then include this.
find_program(SELFBUILD_MINGW_CXX ${SELFBUILD_MINGW_TRIPLE}-g++-win32)
if(NOT SELFBUILD_MINGW_CXX)
  string(REPLACE "_" "-" mingwPackageArch ${CMAKE_SYSTEM_PROCESSOR})
  message(FATAL_ERROR "The MinGW-w64 compiler ${SELFBUILD_MINGW_TRIPLE}-g++-win32 not found. Install the Debian "
                      "package g++-mingw-w64-${mingwPackageArch} (the 'cross' group: bash scripts/install-deps.sh cross).")
endif()
# The win32 thread model: no winpthread DLL or static copy is dragged into the stub.
set(CMAKE_C_COMPILER ${SELFBUILD_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${SELFBUILD_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${SELFBUILD_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SELFBUILD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The stub is downloaded with every self-build file: optimise for size, drop
# unused functions and data, and link the runtime in, so the program needs
# no DLL beside itself (see also the DLL search order set first thing in the program).
# -Oz rather than -Os: smaller still (about 600 bytes of the 32-bit stub);
# the tools' copying waits on the disk, their hashing is the system's.
set(CMAKE_CXX_FLAGS_RELEASE "-Oz -DNDEBUG" CACHE STRING "Flags for Release builds")
set(CMAKE_C_FLAGS_RELEASE "-Oz -DNDEBUG" CACHE STRING "Flags for Release builds")
# Errors are values and nothing is thrown or caught: no exception tables,
# and a try or catch slipping in fails to compile. Nothing asks a type for
# its name or casts down by it: no type information either (a dynamic_cast
# or typeid slipping in fails to compile).
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections -fno-exceptions -fno-rtti")
# In C++20 the members of std::string and the containers are compiled into
# every object that uses them (the library's own copies are not used), and
# the linker keeps one of each. GCC's private variants of them (.isra,
# .constprop) are per object and never merged: with none made, the 32-bit
# stub is about 700 bytes smaller.
string(APPEND CMAKE_CXX_FLAGS_INIT " -fno-ipa-sra -fno-ipa-cp-clone")
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
# The C++ library's texts for its internal checks left empty (see the
# header); an empty one is also the format of the out-of-range check.
string(APPEND CMAKE_CXX_FLAGS_INIT " -include ${CMAKE_CURRENT_LIST_DIR}/mingw-library-texts.h -Wno-format-zero-length")
# On 32-bit Windows nothing reads unwind tables: the system's exception
# handling walks frames, not tables, and no unwinder is linked. (64-bit
# Windows keeps them: its exception handling and stack walks need them.)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL i686)
  string(APPEND CMAKE_CXX_FLAGS_INIT " -fno-asynchronous-unwind-tables")
  string(APPEND CMAKE_C_FLAGS_INIT " -fno-asynchronous-unwind-tables")
  # Arguments pushed, not stored into space reserved in every frame: after
  # each call of a Windows function (which removes its own arguments) the
  # reserved space had to be taken again, and a store is longer than a push
  # (the 32-bit stub about 4 KB smaller). GCC reserves that space whenever
  # it probes the stack through ___chkstk, so frames larger than a page are
  # probed inline instead, a page at a time from the top, as Windows needs
  # to grow a thread's stack past its guard page.
  string(APPEND CMAKE_CXX_FLAGS_INIT " -mno-accumulate-outgoing-args -mno-stack-arg-probe -fstack-clash-protection")
  string(APPEND CMAKE_C_FLAGS_INIT " -mno-accumulate-outgoing-args -mno-stack-arg-probe -fstack-clash-protection")
  # The stack kept 4-byte aligned, as 32-bit Windows itself keeps it (a
  # window procedure or a thread is entered with no more), not 16 as GCC
  # keeps it by default: with arguments pushed, that took an adjustment of
  # the stack around nearly every call (the 32-bit stub about 4 KB smaller).
  # Nothing here needs more (no SSE on 32-bit: x87 and integer code only),
  # and GCC realigns the stack of any function that would.
  string(APPEND CMAKE_CXX_FLAGS_INIT " -mpreferred-stack-boundary=2")
  string(APPEND CMAKE_C_FLAGS_INIT " -mpreferred-stack-boundary=2")
  # No frame pointer kept where a function does not need one, as release
  # builds of 32-bit Windows programs usually have it: one more register,
  # and no frame set up and torn down (about 900 bytes).
  string(APPEND CMAKE_CXX_FLAGS_INIT " -fomit-frame-pointer")
  string(APPEND CMAKE_C_FLAGS_INIT " -fomit-frame-pointer")
endif()
# Each function is a section of its own, which the assembler aligns (16
# bytes on 64-bit, 4 on 32-bit) and pads to that alignment: about 8 bytes
# lost per function of the 64-bit stub. -Oz asks for no such alignment and
# x86 code needs none, so the functions' sections are assembled 2-byte
# aligned, the least the C++ ABI needs (see pe-compile.sh); an alignment the
# code asks for itself still holds.
find_program(SELFBUILD_MINGW_AS ${SELFBUILD_MINGW_TRIPLE}-as)
if(NOT SELFBUILD_MINGW_AS)
  string(REPLACE "_" "-" mingwPackageArch ${CMAKE_SYSTEM_PROCESSOR})
  message(FATAL_ERROR "The MinGW-w64 assembler ${SELFBUILD_MINGW_TRIPLE}-as not found. Install the Debian package "
                      "binutils-mingw-w64-${mingwPackageArch} (the 'cross' group: bash scripts/install-deps.sh cross).")
endif()
set(CMAKE_CXX_COMPILER_LAUNCHER sh ${CMAKE_CURRENT_LIST_DIR}/pe-compile.sh ${SELFBUILD_MINGW_AS})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--gc-sections")
