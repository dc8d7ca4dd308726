# Makes a self-build file for the Windows stub with the Linux selfbuild-make,
# for the test that rebuilds it under Wine:
#   cmake -DSELFBUILD_MAKE=<selfbuild-make> -DSTUB=<stub.exe> -DDIR=<folder> -P MakeOnLinux.cmake
# DIR then holds original.bin, photos.exe and its piece files.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
# About 300 KB of numbered lines: every piece differs from the others.
set(text "")
foreach(i RANGE 1 3000)
  string(APPEND text "line ${i} of the file cut into pieces on Linux .................................\n")
endforeach()
file(WRITE "${DIR}/original.bin" "${text}")
execute_process(
  COMMAND "${SELFBUILD_MAKE}" "${DIR}/original.bin" -o "${DIR}/photos.exe" --stub "${STUB}" --pieces 4
          --title "Made On Linux" --info "Cut into pieces by selfbuild-make on Linux" --file-name photos.bin
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "selfbuild-make failed (${result}): ${output}")
endif()
