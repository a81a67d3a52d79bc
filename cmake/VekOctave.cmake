# build/VEK.mex for GNU Octave, compiled from the same sources against
# Octave's own mex.h (the flags mkoctfile --mex would use).

if(NOT VEK_BUILD_OCTAVE)
  return()
endif()

find_program(VEK_MKOCTFILE mkoctfile)
find_program(VEK_OCTAVE_CLI octave-cli)
if(NOT VEK_MKOCTFILE OR NOT VEK_OCTAVE_CLI)
  message(STATUS "Octave not found: build/VEK.mex and the Octave tests are skipped")
  return()
endif()

execute_process(COMMAND ${VEK_MKOCTFILE} -p OCTINCLUDEDIR
                OUTPUT_VARIABLE VEK_OCTAVE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(NOT EXISTS "${VEK_OCTAVE_INCLUDE_DIR}/mex.h")
  message(STATUS "Octave's mex.h not found (install liboctave-dev): build/VEK.mex is skipped")
  return()
endif()
message(STATUS "Building build/VEK.mex against ${VEK_OCTAVE_INCLUDE_DIR}")

add_library(vek_octave MODULE ${VEK_MODULE_SOURCES} ${PROJECT_SOURCE_DIR}/hosts/octave/octave_console.cpp)
target_include_directories(vek_octave PRIVATE ${VEK_OCTAVE_INCLUDE_DIR}/.. ${VEK_OCTAVE_INCLUDE_DIR})
vek_configure_module(vek_octave)
# The module's console lines through hosts/octave: NaN printed as Octave
# prints it.
target_compile_options(vek_octave PRIVATE
                       -include ${PROJECT_SOURCE_DIR}/hosts/octave/octave_console_names.h)
# A failed Eigen assertion calls abort(), which would take the whole Octave
# session down: the MEX file is built without them in every configuration
# (the sanitizer build of the C++ tests keeps them).
target_compile_definitions(vek_octave PRIVATE $<$<CONFIG:Debug>:NDEBUG>)
# The MEX services are resolved against the running Octave at load time.
target_link_options(vek_octave PRIVATE -Wl,-Bsymbolic)

# LAPACK too, for the Gram route: the module links none of its own, and its
# dsyevr_ and dgemm_ bind to the BLAS and LAPACK liboctave was linked with
# (so the route uses OpenBLAS and its threads when Octave does). Only when
# liboctave does link a LAPACK.
set(VEK_OCTAVE_LAPACK OFF)
execute_process(COMMAND ${VEK_MKOCTFILE} -p OCTLIBDIR OUTPUT_VARIABLE vek_octave_lib_dir
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
file(GLOB vek_liboctave "${vek_octave_lib_dir}/liboctave.so.*")
find_program(VEK_READELF readelf)
if(VEK_LAPACK_FOUND AND vek_liboctave AND VEK_READELF)
  list(GET vek_liboctave 0 vek_liboctave)
  execute_process(COMMAND ${VEK_READELF} -d ${vek_liboctave} OUTPUT_VARIABLE vek_liboctave_needed
                  ERROR_QUIET)
  if(vek_liboctave_needed MATCHES "lapack|openblas|mkl")
    set(VEK_OCTAVE_LAPACK ON)
    vek_use_lapack(vek_octave HOST)
  endif()
endif()
message(STATUS "VEK.mex's Gram route through Octave's LAPACK: ${VEK_OCTAVE_LAPACK}")
set_target_properties(vek_octave PROPERTIES
  OUTPUT_NAME VEK
  PREFIX ""
  SUFFIX ".mex"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The help text: Octave calls VEK.mex but shows the help of the VEK.m
# beside it, so `addpath(builddir); help VEK` works.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/octave/VEK.m ${CMAKE_BINARY_DIR}/VEK.m COPYONLY)

# The workflow's Octave functions beside VEK (vek_read_ratings, vek_inject).
if(TARGET vek_rating_files)
  add_subdirectory(${PROJECT_SOURCE_DIR}/octave/mex ${CMAKE_BINARY_DIR}/octave_mex)
endif()
