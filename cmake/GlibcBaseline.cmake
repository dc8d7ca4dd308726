# The glibc baseline of the Linux stub: a stub built against today's C library
# starts on every glibc since 2.17 (RHEL 7, Debian 8, Ubuntu 14.04 and later).
# A program asks the loader for each C library function at the version it was
# linked against, normally the newest; the stub asks for none above 2.17:
# - the functions whose default version is newer are sent by the linker
#   (--wrap, which also reaches the static C++ runtime, FLTK and the start-up
#   file) to src/platform/posix/GlibcBaseline.cpp, which calls their oldest
#   version or the system call;
# - the unwinder comes from the shared libgcc_s (on every glibc system), as
#   the static one calls _dl_find_object (glibc 2.35);
# - libdl.so.2 and libpthread.so.0 are named as needed libraries whether or
#   not the linker sees a use: up to glibc 2.33 dlopen and pthread_once are
#   found only there.
# tests/compat checks the result: no version above GLIBC_2.17, no library
# beyond those. A new function above the baseline makes that test fail with
# its name; it is added to SELFBUILD_GLIBC_WRAPPED and given a wrapper.
#
#   selfbuild_glibc_baseline(<target>)

# The processor's first glibc version, which every function of the baseline
# has, the structure version of its old stat functions (_STAT_VER), and the
# name of its loader.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(SELFBUILD_GLIBC_OLDEST GLIBC_2.2.5)
  set(SELFBUILD_GLIBC_STAT_VERSION 1)
  set(SELFBUILD_GLIBC_LOADER ld-linux-x86-64.so.2)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(SELFBUILD_GLIBC_OLDEST GLIBC_2.17)
  set(SELFBUILD_GLIBC_STAT_VERSION 0)
  set(SELFBUILD_GLIBC_LOADER ld-linux-aarch64.so.1)
else()
  set(SELFBUILD_GLIBC_OLDEST "")
endif()
# The highest versions the stub may ask for, on every processor: glibc 2.17
# and the libgcc_s of GCC 4.8, the compiler of the same systems.
set(SELFBUILD_GLIBC_BASELINE 2.17)
set(SELFBUILD_GCC_BASELINE 4.8.0)
# The only libraries it may need.
set(SELFBUILD_GLIBC_LIBRARIES libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 libgcc_s.so.1 ${SELFBUILD_GLIBC_LOADER})

# The functions whose default version is above the baseline.
set(SELFBUILD_GLIBC_WRAPPED
  __libc_start_main
  dlopen dlsym dlerror dlclose
  pthread_once __pthread_key_create pthread_create pthread_join
  stat fstat lstat
  renameat2 copy_file_range
  log pow)

function(selfbuild_glibc_baseline target)
  if(NOT SELFBUILD_GLIBC_OLDEST)
    message(WARNING "No glibc baseline for ${CMAKE_SYSTEM_PROCESSOR}: ${target} needs the glibc it is built with")
    target_link_options(${target} PRIVATE -static-libgcc)
    return()
  endif()
  add_library(${target}_glibc_baseline OBJECT ${PROJECT_SOURCE_DIR}/src/platform/posix/GlibcBaseline.cpp)
  target_compile_definitions(${target}_glibc_baseline PRIVATE
    SELFBUILD_GLIBC_OLDEST="${SELFBUILD_GLIBC_OLDEST}"
    SELFBUILD_GLIBC_STAT_VERSION=${SELFBUILD_GLIBC_STAT_VERSION})
  # Linked as an object, not from an archive: the wrappers and the flag the
  # C++ runtime reads must be there before anything asks for them.
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_glibc_baseline>)
  foreach(name IN LISTS SELFBUILD_GLIBC_WRAPPED)
    target_link_options(${target} PRIVATE "LINKER:--wrap=${name}")
  endforeach()
  target_link_options(${target} PRIVATE -shared-libgcc
    "LINKER:--push-state,--no-as-needed,-l:libdl.so.2,-l:libpthread.so.0,--pop-state")
endfunction()

# A test that reads the program's dynamic symbols and needed libraries and
# fails, naming the symbol or library, on anything above the baseline.
#   selfbuild_add_glibc_baseline_test(<test name> <program file>)
function(selfbuild_add_glibc_baseline_test name program)
  find_program(SELFBUILD_READELF NAMES ${CMAKE_READELF} readelf REQUIRED)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env READELF=${SELFBUILD_READELF}
            bash ${PROJECT_SOURCE_DIR}/tests/compat/CheckGlibcBaseline.sh ${program}
            ${SELFBUILD_GLIBC_BASELINE} ${SELFBUILD_GCC_BASELINE} ${SELFBUILD_GLIBC_LIBRARIES})
endfunction()
