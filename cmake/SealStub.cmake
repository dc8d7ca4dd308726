# Writes the stub's file length into its length slot: the 4 bytes (32-bit,
# little-endian) behind the marker (cmake/StubSeal.cmake), which must occur
# exactly once. Run after linking and stripping, as
#   cmake -DSTUB=<path> -P SealStub.cmake
# It patches the file in place with printf and dd, so it runs on the build
# host whatever the stub's target is.
cmake_minimum_required(VERSION 3.22)
if(NOT STUB)
  message(FATAL_ERROR "SealStub: STUB is not set")
endif()
if(NOT EXISTS "${STUB}")
  message(FATAL_ERROR "SealStub: ${STUB} does not exist")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/StubSeal.cmake)
file(SIZE "${STUB}" fileLength)
selfbuild_read_stub_seal("${STUB}" count slot sealed)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "SealStub: ${STUB} holds the length marker ${count} times; exactly once is needed")
endif()
if(slot STREQUAL "")
  message(FATAL_ERROR "SealStub: the length slot of ${STUB} runs past the end of the file")
endif()
if(fileLength GREATER 2147483647)
  message(FATAL_ERROR "SealStub: ${STUB} is too large for a 32-bit length")
endif()

# The length as four little-endian bytes, written as printf octal escapes
# (octal, because printf's \x is not in POSIX).
set(escapes "")
set(value ${fileLength})
foreach(i RANGE 3)
  math(EXPR byte "${value} % 256")
  math(EXPR value "${value} / 256")
  math(EXPR d2 "${byte} / 64")
  math(EXPR d1 "(${byte} / 8) % 8")
  math(EXPR d0 "${byte} % 8")
  string(APPEND escapes "\\${d2}${d1}${d0}")
endforeach()

find_program(SH sh REQUIRED)
execute_process(
  COMMAND ${SH} -c "printf '${escapes}' | dd of=\"$0\" bs=1 seek=${slot} count=4 conv=notrunc status=none" "${STUB}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "SealStub: writing the length slot of ${STUB} failed")
endif()

# Read the slot back: the file must still have its length, and the slot must hold it.
file(SIZE "${STUB}" newLength)
file(READ "${STUB}" written OFFSET ${slot} LIMIT 4 HEX)
set(expected "")
set(value ${fileLength})
foreach(i RANGE 3)
  math(EXPR byte "${value} % 256")
  math(EXPR value "${value} / 256")
  math(EXPR hi "${byte} / 16")
  math(EXPR lo "${byte} % 16")
  foreach(digit hi lo)
    string(SUBSTRING "0123456789abcdef" ${${digit}} 1 c)
    string(APPEND expected "${c}")
  endforeach()
endforeach()
if(NOT newLength EQUAL fileLength OR NOT written STREQUAL expected)
  message(FATAL_ERROR "SealStub: ${STUB} reads back ${written}, length ${newLength}; expected ${expected}, length ${fileLength}")
endif()
message(STATUS "Sealed ${STUB}: ${fileLength} bytes")
