# cmake -DNM=nm -DMEX=vek_calibrate.mex -P check_mex_symbols.cmake
#
# A MEX file that links the module and the embedded host must define no
# MEX API function but its own mexFunction: any other (mexPrintf,
# mxCreateDoubleMatrix, ...) would take the file's calls meant for Octave.
# Its calls of those names must stay undefined, for Octave to bind, and the
# module's renamed entry point must be inside.

foreach(variable NM MEX)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_mex_symbols.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${MEX} OUTPUT_VARIABLE defined
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${MEX}")
endif()
execute_process(COMMAND ${NM} -D --undefined-only ${MEX} OUTPUT_VARIABLE undefined)

string(REGEX MATCHALL "[ \t](mex|mx)[A-Z][A-Za-z]*" found "${defined}")
set(wrong "")
foreach(symbol ${found})
  string(STRIP "${symbol}" symbol)
  if(NOT symbol STREQUAL "mexFunction")
    list(APPEND wrong ${symbol})
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "${MEX} defines MEX API functions of its own: ${wrong}")
endif()
if(NOT defined MATCHES "[ \t]mexFunction\n")
  message(FATAL_ERROR "${MEX} has no mexFunction")
endif()
if(NOT defined MATCHES "[ \t]vek_embedded_mexFunction\n")
  message(FATAL_ERROR "${MEX} does not hold the module under its renamed entry point")
endif()
foreach(symbol mexErrMsgIdAndTxt mxCreateDoubleMatrix mexPrintf)
  if(NOT undefined MATCHES "[ \t]${symbol}\n")
    message(FATAL_ERROR "${MEX} does not leave ${symbol} to Octave")
  endif()
endforeach()
message(STATUS "${MEX}: the MEX API is Octave's, the module's is its own")
