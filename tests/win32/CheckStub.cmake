# Checks a built Windows stub as a file, on the build machine:
#   cmake -DSTUB=<exe> -DOBJDUMP=<objdump> [-DSIZE_LIMIT=<bytes>] [-DVERSION=<version>] -P CheckStub.cmake
# - its length slot (the 4 bytes behind the marker of cmake/StubSeal.cmake,
#   found once) holds its file length, which is where a header starts;
# - it is smaller than SIZE_LIMIT;
# - it is a windowed program that imports only DLLs that Windows loads
#   from System32 whatever lies beside the program (no DLL planting);
# - its manifest asks for no elevation, long paths and per-monitor density;
# - its version resource gives VERSION.
cmake_minimum_required(VERSION 3.22)

if(NOT EXISTS "${STUB}")
  message(FATAL_ERROR "no stub at ${STUB}")
endif()
file(SIZE "${STUB}" length)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/StubSeal.cmake)
selfbuild_read_stub_seal("${STUB}" count slot sealed)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${STUB}: the length marker occurs ${count} times, not once")
endif()
if(NOT sealed EQUAL length)
  message(FATAL_ERROR "${STUB}: StubLength is ${sealed}, the file holds ${length} bytes")
endif()
message(STATUS "${STUB}: ${length} bytes, StubLength ${sealed}")

if(SIZE_LIMIT AND NOT length LESS SIZE_LIMIT)
  message(FATAL_ERROR "${STUB}: ${length} bytes, not less than ${SIZE_LIMIT}")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${STUB}" OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${STUB} failed")
endif()
if(NOT headers MATCHES "Subsystem[ \t]+00000002")
  message(FATAL_ERROR "${STUB}: not a windowed (GUI subsystem) program")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
set(known KERNEL32.DLL USER32.DLL GDI32.DLL MSVCRT.DLL ADVAPI32.DLL)
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOUPPER "${dll}" dll)
  if(NOT dll IN_LIST known)
    message(FATAL_ERROR "${STUB} imports ${dll}, which is not a known system DLL: load it at run time from System32")
  endif()
  message(STATUS "imports ${dll}")
endforeach()

# The manifest (resource type 24) is stored as its own bytes: run as the
# invoking user (no elevation prompt), long paths, per-monitor density.
file(STRINGS "${STUB}" manifest REGEX "asInvoker|longPathAware|PerMonitorV2")
foreach(wanted "requestedExecutionLevel level=\"asInvoker\"" "<ws2:longPathAware>true</ws2:longPathAware>"
               "PerMonitorV2, PerMonitor")
  string(FIND "${manifest}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${STUB}: its manifest lacks ${wanted}")
  endif()
endforeach()
message(STATUS "manifest: asInvoker, longPathAware, PerMonitorV2")

# The version resource carries the project's version (VERSION, as project()
# gives it): in its fixed part as four 16-bit numbers, the missing ones 0,
# and as the FileVersion and ProductVersion texts (UTF-16).
if(VERSION)
  file(READ "${STUB}" image HEX)
  function(hex_le16 value out)
    set(digits "0123456789abcdef")
    set(hex "")
    foreach(byte "${value} % 256" "${value} / 256")
      math(EXPR byte "${byte}")
      math(EXPR high "${byte} / 16")
      math(EXPR low "${byte} % 16")
      string(SUBSTRING "${digits}" ${high} 1 h)
      string(SUBSTRING "${digits}" ${low} 1 l)
      string(APPEND hex "${h}${l}")
    endforeach()
    set(${out} "${hex}" PARENT_SCOPE)
  endfunction()
  string(REPLACE "." ";" numbers "${VERSION}")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(GET numbers 0 major)
  list(GET numbers 1 minor)
  list(GET numbers 2 patch)
  list(GET numbers 3 tweak)
  hex_le16(${major} majorHex)
  hex_le16(${minor} minorHex)
  hex_le16(${patch} patchHex)
  hex_le16(${tweak} tweakHex)
  set(numbersHex "${minorHex}${majorHex}${tweakHex}${patchHex}")
  # VS_FIXEDFILEINFO: the signature, the structure's version, then the file's
  # and the product's version.
  if(NOT image MATCHES "bd04effe........${numbersHex}${numbersHex}")
    message(FATAL_ERROR "${STUB}: its version resource does not give the numbers of version ${VERSION}")
  endif()
  function(hex_utf16 text out)
    string(HEX "${text}" bytes)
    string(REGEX REPLACE "(..)" "\\100" wide "${bytes}")
    set(${out} "${wide}" PARENT_SCOPE)
  endfunction()
  hex_utf16("${VERSION}" versionHex)
  foreach(key FileVersion ProductVersion)
    hex_utf16(${key} keyHex)
    # The key and its closing NUL, padding to 4 bytes, the value and its NUL.
    if(NOT image MATCHES "${keyHex}0000(0000)?${versionHex}0000")
      message(FATAL_ERROR "${STUB}: its version resource does not give ${key} ${VERSION}")
    endif()
  endforeach()
  message(STATUS "version resource: ${VERSION}")
endif()
