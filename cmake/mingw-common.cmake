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
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Flags for Release builds")
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Flags for Release builds")
# Errors are values and nothing is thrown or caught: no exception tables,
# and a try or catch slipping in fails to compile. Nothing asks a type for
# its name or casts down by it: no type information either (a dynamic_cast
# or typeid slipping in fails to compile).
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections -fno-exceptions -fno-rtti")
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
# On 32-bit Windows nothing reads unwind tables: the system's exception
# handling walks frames, not tables, and no unwinder is linked. (64-bit
# Windows keeps them: its exception handling and stack walks need them.)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL i686)
  string(APPEND CMAKE_CXX_FLAGS_INIT " -fno-asynchronous-unwind-tables")
  string(APPEND CMAKE_C_FLAGS_INIT " -fno-asynchronous-unwind-tables")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--gc-sections")
