# Cross-builds the Linux stub for arm64 (aarch64) with Debian's cross compiler
# and the multiarch :arm64 -dev packages (the 'arm64' group of
# scripts/install-deps.sh):
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux.cmake \
#         -DSELFBUILD_NATIVE_BIN=$PWD/build/bin
# Its tests run the arm64 stub under qemu's user-mode emulation, driven by
# the native build's tools and test programs (tests/arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(SELFBUILD_CROSS_TRIPLE aarch64-linux-gnu)
find_program(SELFBUILD_CROSS_CXX ${SELFBUILD_CROSS_TRIPLE}-g++)
if(NOT SELFBUILD_CROSS_CXX)
  message(FATAL_ERROR "The aarch64 compiler ${SELFBUILD_CROSS_TRIPLE}-g++ not found. Install the Debian package "
                      "g++-aarch64-linux-gnu (the 'arm64' group: bash scripts/install-deps.sh arm64).")
endif()
set(CMAKE_C_COMPILER ${SELFBUILD_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SELFBUILD_CROSS_TRIPLE}-g++)

# The arm64 libraries and headers of the multiarch -dev packages live beside
# the native ones (/usr/lib/aarch64-linux-gnu, the shared /usr/include); the
# cross compiler searches them itself. FLTK's own fltk-config is the
# architecture's, so that its link flags name the arm64 libraries.
set(CMAKE_LIBRARY_ARCHITECTURE ${SELFBUILD_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${SELFBUILD_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(FLTK_CONFIG /usr/bin/${SELFBUILD_CROSS_TRIPLE}-fltk-config CACHE FILEPATH "FLTK's fltk-config for arm64")
