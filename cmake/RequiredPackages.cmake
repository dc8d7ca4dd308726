# What the build needs from the system, checked when it is configured: a
# missing part stops the configure step, naming the Debian package and the
# scripts/install-deps.sh group that bring it, instead of leaving a target or
# a test out.

function(selfbuild_require found what package group)
  if(NOT found)
    message(FATAL_ERROR
      "${what} not found. Install the Debian package ${package} "
      "(it is in the '${group}' group: bash scripts/install-deps.sh ${group}).")
  endif()
endfunction()

# The Debian -dev packages of the libraries the static FLTK links by name.
set(SELFBUILD_LIBRARY_PACKAGES
  X11=libx11-dev Xcursor=libxcursor-dev Xinerama=libxinerama-dev Xft=libxft-dev Xrender=libxrender-dev
  Xfixes=libxfixes-dev Xext=libxext-dev fontconfig=libfontconfig-dev m=libc6-dev pthread=libc6-dev dl=libc6-dev)

if(NOT WIN32)
  # The Linux stub: FLTK, linked statically, and the X libraries it names.
  # Found here once; src/gui/CMakeLists.txt links what this leaves in
  #   SELFBUILD_FLTK_INCLUDE_DIR       FLTK's headers
  #   SELFBUILD_FLTK_SYSTEM_FLAGS      FLTK's link flags but the library itself
  #                                    and the X and font libraries
  #   SELFBUILD_FLTK_LOADED_LIBRARIES  the X and font libraries FLTK names, by
  #                                    path: the stub loads them, not the linker
  # and FLTK_STATIC_LIBRARY, FLTK_CONFIG.
  find_program(FLTK_CONFIG fltk-config)
  find_library(FLTK_STATIC_LIBRARY NAMES libfltk.a)
  selfbuild_require("${FLTK_CONFIG}" "FLTK (fltk-config)" libfltk1.3-dev display)
  selfbuild_require("${FLTK_STATIC_LIBRARY}" "FLTK's static library (libfltk.a)" libfltk1.3-dev display)
  execute_process(COMMAND ${FLTK_CONFIG} --ldstaticflags OUTPUT_VARIABLE fltkLinkFlags
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(fltkLinkFlags UNIX_COMMAND "${fltkLinkFlags}")
  list(REMOVE_ITEM fltkLinkFlags ${FLTK_STATIC_LIBRARY})
  execute_process(COMMAND ${FLTK_CONFIG} --includedir OUTPUT_VARIABLE SELFBUILD_FLTK_INCLUDE_DIR
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(SELFBUILD_FLTK_SYSTEM_FLAGS "")
  set(SELFBUILD_FLTK_LOADED_LIBRARIES "")
  set(missingLibraries "")
  set(missingPackages "")
  foreach(flag IN LISTS fltkLinkFlags)
    if(NOT flag MATCHES "^-l(.+)$")
      list(APPEND SELFBUILD_FLTK_SYSTEM_FLAGS ${flag})
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(package "")
    foreach(entry IN LISTS SELFBUILD_LIBRARY_PACKAGES)
      if(entry MATCHES "^${name}=(.+)$")
        set(package ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(NOT package)
      message(FATAL_ERROR "FLTK links lib${name}, which no package of scripts/install-deps.sh is known to "
                          "bring: add its -dev package to the 'display' group and to cmake/RequiredPackages.cmake")
    endif()
    find_library(SELFBUILD_LIBRARY_${name} NAMES ${name})
    if(NOT SELFBUILD_LIBRARY_${name})
      list(APPEND missingLibraries lib${name})
      list(APPEND missingPackages ${package})
    endif()
    # The C library's parts are linked as usual.
    if(name MATCHES "^(c|m|dl|pthread|rt)$")
      list(APPEND SELFBUILD_FLTK_SYSTEM_FLAGS ${flag})
    else()
      list(APPEND SELFBUILD_FLTK_LOADED_LIBRARIES ${SELFBUILD_LIBRARY_${name}})
    endif()
  endforeach()
  if(missingLibraries)
    list(REMOVE_DUPLICATES missingPackages)
    list(JOIN missingLibraries ", " missingLibraries)
    list(JOIN missingPackages " " missingPackages)
    message(FATAL_ERROR
      "The libraries FLTK links (${missingLibraries}) not found. Install the Debian packages ${missingPackages} "
      "(the 'display' group: bash scripts/install-deps.sh display).")
  endif()

  if(SELFBUILD_TESTS AND CMAKE_CROSSCOMPILING)
    # The cross-built stub runs under qemu's user-mode emulation, on the
    # target's C library installed beside the native one (multiarch).
    find_program(SELFBUILD_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR}-static)
    selfbuild_require("${SELFBUILD_QEMU}" "qemu-${CMAKE_SYSTEM_PROCESSOR}-static" qemu-user-static arm64)
    find_program(SELFBUILD_PROGRAM_Xvfb Xvfb)
    selfbuild_require("${SELFBUILD_PROGRAM_Xvfb}" "The program Xvfb, which the end-to-end tests run," xvfb display)
  elseif(SELFBUILD_TESTS)
    find_package(GTest QUIET)
    if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gmock)
      message(FATAL_ERROR
        "GoogleTest and GoogleMock not found. Install the Debian packages libgtest-dev and libgmock-dev "
        "(the 'tests' group: bash scripts/install-deps.sh tests), or configure with -DSELFBUILD_TESTS=OFF.")
    endif()
    # The end-to-end tests run the stub on a private X server, driven by xdotool.
    foreach(entry Xvfb=xvfb openbox=openbox xdotool=xdotool import=imagemagick)
      string(REPLACE "=" ";" entry "${entry}")
      list(GET entry 0 program)
      list(GET entry 1 package)
      find_program(SELFBUILD_PROGRAM_${program} ${program})
      selfbuild_require("${SELFBUILD_PROGRAM_${program}}" "The program ${program}, which the end-to-end tests run,"
                        ${package} display)
    endforeach()
  endif()
elseif(SELFBUILD_TESTS)
  # Windows tests: googletest built from Debian's sources with the cross
  # compiler, the programs run under Wine of the target's width on a
  # private X server.
  set(SELFBUILD_GOOGLETEST_SOURCE /usr/src/googletest/googletest CACHE PATH "googletest sources, built for Windows")
  if(NOT EXISTS ${SELFBUILD_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR
      "googletest sources not found at ${SELFBUILD_GOOGLETEST_SOURCE}. Install the Debian package googletest "
      "(the 'tests' group: bash scripts/install-deps.sh tests), or configure with -DSELFBUILD_TESTS=OFF.")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    find_program(SELFBUILD_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
    find_program(SELFBUILD_WINE wine64)
    set(winePackage wine64)
  else()
    # Debian's 32-bit loader; /usr/bin/wine is a wrapper that may pick wine64.
    find_program(SELFBUILD_WINE wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
    set(winePackage "wine32:i386 (after: dpkg --add-architecture i386 && apt-get update)")
  endif()
  if(NOT SELFBUILD_WINE)
    message(FATAL_ERROR
      "Wine for ${CMAKE_SYSTEM_PROCESSOR} programs not found. Install the Debian package ${winePackage} "
      "(the 'cross' group: bash scripts/install-deps.sh cross), or configure with -DSELFBUILD_TESTS=OFF.")
  endif()
  find_program(SELFBUILD_WINESERVER wineserver)
  find_program(SELFBUILD_PROGRAM_Xvfb Xvfb)
  foreach(check "SELFBUILD_WINESERVER;wineserver;wine" "SELFBUILD_PROGRAM_Xvfb;Xvfb;xvfb")
    list(GET check 0 variable)
    list(GET check 1 program)
    list(GET check 2 package)
    if(NOT ${variable})
      message(FATAL_ERROR
        "The program ${program}, which the Windows tests run, not found. Install the Debian package ${package} "
        "(bash scripts/install-deps.sh all), or configure with -DSELFBUILD_TESTS=OFF.")
    endif()
  endforeach()
endif()
