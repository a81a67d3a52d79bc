# Checks the PE tables of VEK.mexw64 as `objdump -p` prints them: a PE32+
# DLL exporting exactly mexFunction and mexfilerequiredapiversion, importing
# exactly the expected MATLAB names from libmex.dll and libmx.dll, and
# needing no other DLL than Windows' own (the C++ runtime, libgcc and
# winpthread must be linked in).
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DMEX_FILE=VEK.mexw64 -P check_pe_tables.cmake

cmake_minimum_required(VERSION 3.16)

set(expected_exports mexFunction mexfilerequiredapiversion)
set(expected_libmex mexErrMsgIdAndTxt mexErrMsgTxt mexEvalString mexPrintf)
set(expected_libmx mxCreateDoubleMatrix_730 mxGetClassName mxGetM mxGetN
                   mxGetNumberOfDimensions_730 mxGetPr mxIsComplex mxIsDouble mxIsSparse)
# Windows' own DLLs: the kernel, the C runtime (msvcrt, or the universal
# one and its api-ms-win-* sets), and the usual system libraries.
set(system_dll "^(kernel32|ntdll|msvcrt|ucrtbase|user32|advapi32|api-ms-win-[a-z0-9-]+)\\.dll$")

execute_process(COMMAND ${OBJDUMP} -p ${MEX_FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${MEX_FILE} failed")
endif()

set(problems "")
if(NOT dump MATCHES "file format pei-x86-64" OR NOT dump MATCHES "Magic[ \t]+020b[ \t]+\\(PE32\\+\\)")
  string(APPEND problems "not a PE32+ file for x86-64\n")
endif()
if(NOT dump MATCHES "Characteristics 0x[0-9a-f]+\n([ \t]+[a-z ]+\n)*[ \t]+DLL\n")
  string(APPEND problems "not a DLL\n")
endif()

# One pass over the lines: the export name table, then each imported DLL's
# name list.
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
set(section "")
set(exports "")
set(dlls "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section exports)
  elseif(line MATCHES "^[ \t]*DLL Name: (.+)$")
    set(dll "${CMAKE_MATCH_1}")
    list(APPEND dlls "${dll}")
    set(section imports)
    set("imports_${dll}" "")
  elseif(line STREQUAL "" OR line MATCHES "^[A-Za-z]")
    set(section "")  # a table ends at a blank line or the next heading
  elseif(section STREQUAL "exports" AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(section STREQUAL "imports" AND line MATCHES "^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+(.+)$")
    list(APPEND "imports_${dll}" "${CMAKE_MATCH_1}")
  endif()
endforeach()

function(check_names what actual expected)
  list(SORT actual)
  list(SORT expected)
  if(NOT actual STREQUAL expected)
    set(problems "${problems}${what}: [${actual}], expected [${expected}]\n" PARENT_SCOPE)
  endif()
endfunction()

check_names("exports" "${exports}" "${expected_exports}")
set(other_dlls "")
foreach(dll IN LISTS dlls)
  string(TOLOWER "${dll}" name)
  if(name STREQUAL "libmex.dll")
    check_names("imports from libmex.dll" "${imports_${dll}}" "${expected_libmex}")
  elseif(name STREQUAL "libmx.dll")
    check_names("imports from libmx.dll" "${imports_${dll}}" "${expected_libmx}")
  elseif(NOT name MATCHES "${system_dll}")
    list(APPEND other_dlls "${dll}")
  endif()
endforeach()
foreach(needed libmex.dll libmx.dll)
  if(NOT needed IN_LIST dlls)
    string(APPEND problems "no imports from ${needed}\n")
  endif()
endforeach()
if(other_dlls)
  string(APPEND problems "needs DLLs that are not Windows' own: ${other_dlls}\n")
endif()

if(problems)
  message(FATAL_ERROR "${MEX_FILE}:\n${problems}")
endif()
message(STATUS "${MEX_FILE}: exports [${exports}]; imports from [${dlls}]")
