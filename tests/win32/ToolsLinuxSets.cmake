# Sets for the Windows selfbuild-join to rebuild, written by the Linux
# selfbuild-make with checksum files: one around the Windows stub, one around
# the Linux stub.
#   cmake -DNATIVE_BIN=<native bin folder> -DSTUB=<stub.exe> -DDIR=<folder> -P ToolsLinuxSets.cmake
# DIR then holds original.bin, forwindows.exe, forlinux.run, their piece files
# and their .sha256 files.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
foreach(needed selfbuild-make selfbuild-stub)
  if(NOT EXISTS "${NATIVE_BIN}/${needed}")
    message(FATAL_ERROR "${NATIVE_BIN}/${needed} is missing: build the native programs first")
  endif()
endforeach()
set(text "")
foreach(i RANGE 1 2000)
  string(APPEND text "line ${i} of a file cut on Linux and rebuilt on Windows ..............................\n")
endforeach()
file(WRITE "${DIR}/original.bin" "${text}")
foreach(set "forwindows.exe;${STUB}" "forlinux.run;${NATIVE_BIN}/selfbuild-stub")
  list(GET set 0 out)
  list(GET set 1 stub)
  execute_process(
    COMMAND "${NATIVE_BIN}/selfbuild-make" "${DIR}/original.bin" -o "${DIR}/${out}" --stub "${stub}" --pieces 3
            --file-name "linux made.bin" --checksums
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "selfbuild-make failed (${result}): ${output}")
  endif()
endforeach()
