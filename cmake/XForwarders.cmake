# Writes the C++ source that lets the Linux stub start without the X and font
# libraries: for every function of those libraries that the callers (FLTK's
# static library and our backend) use, a forwarder of the same name that
# jumps through a table the stub fills with dlopen/dlsym before it opens a
# window. Run at build time as
#   cmake -DNM=<nm> -DREADELF=<readelf> -DCALLERS=<archives;...>
#         -DLIBRARIES=<shared libraries;...> -DPROCESSOR=<x86_64|aarch64>
#         -DOUTPUT=<file.cpp> -P XForwarders.cmake
# PROCESSOR is the stub's (CMAKE_SYSTEM_PROCESSOR): the forwarders are a few
# instructions of its assembly.
# LIBRARIES are the link-time .so files in link order: a function is taken
# from the first that defines it, as the loader would, and each is opened at
# run time by its SONAME.
cmake_minimum_required(VERSION 3.22)
foreach(variable NM READELF CALLERS LIBRARIES PROCESSOR OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "XForwarders: ${variable} is not set")
  endif()
endforeach()

function(run_tool out)
  # readelf's labels are translated; the C locale keeps them as parsed here.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "XForwarders: ${ARGN} failed: ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# What each library defines, remembered in lib_<symbol> (the library's
# index) and kind_<symbol> (nm's letter).
set(sonames "")
set(index 0)
foreach(library IN LISTS LIBRARIES)
  run_tool(dynamic ${READELF} -d ${library})
  if(NOT dynamic MATCHES "Library soname: \\[([^\n]*)\\]")
    message(FATAL_ERROR "XForwarders: ${library} has no SONAME")
  endif()
  list(APPEND sonames ${CMAKE_MATCH_1})
  run_tool(defined ${NM} -D --defined-only -P ${library})
  string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_]*(@[^ \n]*)? [A-Za-z]" entries "${defined}")
  foreach(entry IN LISTS entries)
    string(STRIP "${entry}" entry)
    string(REGEX REPLACE "^([A-Za-z0-9_]+)(@[^ ]*)? ([A-Za-z])$" "\\1;\\3" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 kind)
    if(NOT DEFINED lib_${name})
      set(lib_${name} ${index})
      set(kind_${name} ${kind})
    endif()
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

# What the callers leave undefined, among it what the libraries define.
set(used "")
foreach(caller IN LISTS CALLERS)
  run_tool(undefined ${NM} -u -P ${caller})
  string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_]* [Uw]" entries "${undefined}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\n?([A-Za-z0-9_]+) [Uw]$" "\\1" name "${entry}")
    if(DEFINED lib_${name})
      list(APPEND used ${name})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES used)
list(SORT used)
list(LENGTH used count)
if(count EQUAL 0)
  message(FATAL_ERROR "XForwarders: the callers use nothing of ${LIBRARIES}")
endif()

# A forwarder is a jump, so it stands only for a function: a variable of
# the libraries used by name would need its address patched into the
# callers, which nothing here does.
foreach(name IN LISTS used)
  if(NOT kind_${name} MATCHES "^[TWi]$")
    message(FATAL_ERROR "XForwarders: ${name} is not a function (nm kind ${kind_${name}}); "
                        "the stub cannot reach it through a forwarder")
  endif()
endforeach()

# The jump through the slot, for each processor: it leaves the argument
# registers and the stack as the caller set them.
if(PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  # One indirect jump, RIP-relative.
  set(jumpLines "    jmp *SelfBuildXAddresses+@offset@(%rip)\n")
elseif(PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  # The slot's page, its address within the page, the branch: through x16,
  # the scratch register the procedure call standard leaves to such veneers
  # (as the linker's own PLT stubs use it).
  set(jumpLines
    "    adrp x16, SelfBuildXAddresses+@offset@\n"
    "    ldr x16, [x16, #:lo12:SelfBuildXAddresses+@offset@]\n"
    "    br x16\n")
else()
  message(FATAL_ERROR "XForwarders: no forwarders for the processor ${PROCESSOR}")
endif()
string(CONCAT jumpLines ${jumpLines})

set(libraryLines "")
foreach(soname IN LISTS sonames)
  string(APPEND libraryLines "    \"${soname}\",\n")
endforeach()
set(functionLines "")
set(addressLines "")
set(thunkLines "")
set(slot 0)
foreach(name IN LISTS used)
  string(APPEND functionLines "    {\"${name}\", ${lib_${name}}},\n")
  string(APPEND addressLines "    NotLoaded,\n")
  math(EXPR offset "${slot} * 8")
  string(REPLACE "@offset@" "${offset}" jump "${jumpLines}")
  string(APPEND thunkLines
    "    .globl ${name}\n"
    "    .hidden ${name}\n"
    "    .type ${name}, %function\n"
    "    .p2align 3\n"
    "${name}:\n"
    "${jump}"
    "    .size ${name}, .-${name}\n")
  math(EXPR slot "${slot} + 1")
endforeach()
list(LENGTH sonames libraryCount)

file(CONFIGURE OUTPUT "${OUTPUT}.new" @ONLY CONTENT [=[
// Generated by cmake/XForwarders.cmake from the functions FLTK and the FLTK
// backend call in the X and font libraries; rebuilt with the stub, not edited.
#include <cstddef>

#include "gui/fltk/XLibraries.h"

namespace gui::xlibs {

const char* const LibraryNames[] = {
@libraryLines@};
const std::size_t LibraryCount = @libraryCount@;

const Function Functions[] = {
@functionLines@};
const std::size_t FunctionCount = @count@;

}  // namespace gui::xlibs

using gui::xlibs::NotLoaded;
extern "C" {
gui::xlibs::Address SelfBuildXAddresses[@count@] = {
@addressLines@};
}

// Each forwarder takes the place of the library function for the linker and
// jumps to it with the caller's registers and stack untouched, so it serves
// variadic functions too. Hidden, so the loaded libraries never bind to
// them instead of to each other.
asm(R"(
    .pushsection .text.selfbuild_xforwarders,"ax",%progbits
@thunkLines@    .popsection
)");
]=])
# Rewritten only when changed, so an unchanged list does not rebuild the stub.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
message(STATUS "X forwarders: ${count} functions of ${libraryCount} libraries")
