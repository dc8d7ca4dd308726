# Checks a built Windows tool as a file, on the build machine:
#   cmake -DTOOL=<exe> -DOBJDUMP=<objdump> -P CheckTool.cmake
# - it is a console program;
# - it imports only DLLs that Windows loads from System32 whatever lies
#   beside the program: the C++ runtime is linked in, and DLLs that are not
#   known to Windows (bcrypt.dll) are loaded at run time by their full path.
cmake_minimum_required(VERSION 3.22)

if(NOT EXISTS "${TOOL}")
  message(FATAL_ERROR "no program at ${TOOL}")
endif()
execute_process(COMMAND "${OBJDUMP}" -p "${TOOL}" OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${TOOL} failed")
endif()
if(NOT headers MATCHES "Subsystem[ \t]+00000003")
  message(FATAL_ERROR "${TOOL}: not a console (CUI subsystem) program")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
set(known KERNEL32.DLL MSVCRT.DLL ADVAPI32.DLL)
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOUPPER "${dll}" dll)
  if(NOT dll IN_LIST known)
    message(FATAL_ERROR "${TOOL} imports ${dll}, which is not a known system DLL: link it in, or load it at "
                        "run time from System32")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
