# VEK.<mexext> for MATLAB through matlab_add_mex, from the same sources and
# with the same settings as the other builds, when MATLAB is installed.

option(VEK_BUILD_MATLAB "Build VEK for MATLAB when MATLAB is found" ON)
if(NOT VEK_BUILD_MATLAB)
  return()
endif()

find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
if(NOT Matlab_FOUND)
  message(STATUS "MATLAB not found: the MATLAB module is skipped")
  return()
endif()
message(STATUS "Building matlab/VEK.${Matlab_MEX_EXTENSION} against ${Matlab_ROOT_DIR}")

# R2017b: the separate-complex matrix API with 64-bit dimensions, under which
# array creation is mxCreateDoubleMatrix_730. matlab_add_mex links with the
# plain target_link_libraries signature, so Eigen comes in through LINK_TO
# and vek_configure_module (keyword signature) cannot be used here.
matlab_add_mex(NAME vek_matlab MODULE SRC ${VEK_MODULE_SOURCES} OUTPUT_NAME VEK
               LINK_TO Eigen3::Eigen R2017b)
if(MSVC)
  target_compile_options(vek_matlab PRIVATE /O2 /fp:precise /W4)
else()
  target_compile_options(vek_matlab PRIVATE -O3 -ffp-contract=off -Wall -Wextra ${VEK_ARCH_FLAGS})
endif()
# The same definitions as vek_configure_module, and: MATLAB's mex support code
# defines mexfilerequiredapiversion itself.
target_compile_definitions(vek_matlab PRIVATE EIGEN_DONT_PARALLELIZE
                                              $<$<NOT:$<CONFIG:Debug>>:NDEBUG>
                                              VEK_HOST_DEFINES_API_VERSION)
set_target_properties(vek_matlab PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/matlab
                                            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/matlab)
