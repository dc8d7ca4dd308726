# The arm64 stub as a file: an AArch64 ELF program, sealed, under 1 MiB.
#   cmake -DSTUB=<stub> -DREADELF=<readelf> -P CheckStub.cmake
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${READELF} -h ${STUB} OUTPUT_VARIABLE header
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT header MATCHES "Machine: +AArch64")
  message(FATAL_ERROR "${STUB} is not an AArch64 program:\n${header}")
endif()
file(SIZE ${STUB} size)
if(size GREATER_EQUAL 1048576)
  message(FATAL_ERROR "${STUB} is ${size} bytes: over the budget of 1 MiB")
endif()
# The length slot behind the marker (found once) holds the file length.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/StubSeal.cmake)
selfbuild_read_stub_seal(${STUB} markers slot recorded)
if(NOT markers EQUAL 1)
  message(FATAL_ERROR "${STUB} holds the length marker ${markers} times, not once")
endif()
if(NOT recorded EQUAL size)
  message(FATAL_ERROR "${STUB} records ${recorded} bytes but is ${size}")
endif()
message(STATUS "${STUB}: AArch64, ${size} bytes, sealed")
