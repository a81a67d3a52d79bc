# Sources and compile settings shared by every build of the module.

# The project's root, wherever this file is included from (the main build,
# the Windows cross build, its Linux reference).
get_filename_component(VEK_ROOT_DIR ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(VEK_MODULE_SOURCES
    ${VEK_ROOT_DIR}/module/gateway/mex_gateway.cpp
    ${VEK_ROOT_DIR}/module/gateway/input_checks.cpp
    ${VEK_ROOT_DIR}/module/solver/hyper_parameters.cpp
    ${VEK_ROOT_DIR}/module/solver/run_detection.cpp
    ${VEK_ROOT_DIR}/module/solver/shrink_singular_values.cpp
    ${VEK_ROOT_DIR}/module/solver/lapack_gram.cpp
    ${VEK_ROOT_DIR}/module/evaluation/evaluate_detection.cpp)

find_package(Eigen3 3.3 REQUIRED NO_MODULE)

# Vector units for Eigen's kernels (the module's own formulas stay
# -ffp-contract=off whatever is chosen here). Measured on Zen 3 at 943 x 1682:
# -mavx2 -mfma 0.88 s per iteration, -march=native 1.00 s, baseline 1.56 s.
# Eigen's BLAS back end is not used: inside Octave its calls bind to the BLAS
# Octave has loaded (reference BLAS on Debian), several times slower.
#   auto      AVX2 with FMA when the building machine has them, else baseline
#   avx2      -mavx2 -mfma unconditionally
#   native    -march=native
#   baseline  plain x86-64 (SSE2)
# VEK_PORTABLE forces baseline, for binaries that must run on another machine.
set(VEK_ARCH "auto" CACHE STRING "Vector units for Eigen's kernels: auto, avx2, native, baseline")
set_property(CACHE VEK_ARCH PROPERTY STRINGS auto avx2 native baseline)
set(VEK_ARCH_FLAGS "")
if(VEK_PORTABLE OR VEK_ARCH STREQUAL "baseline")
  set(VEK_ARCH_FLAGS "")
elseif(VEK_ARCH STREQUAL "native")
  set(VEK_ARCH_FLAGS -march=native)
elseif(VEK_ARCH STREQUAL "avx2")
  set(VEK_ARCH_FLAGS -mavx2 -mfma)
elseif(VEK_ARCH STREQUAL "auto")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    include(CheckCXXSourceRuns)
    set(CMAKE_REQUIRED_FLAGS "-mavx2 -mfma")
    check_cxx_source_runs("
      int main() {
        __builtin_cpu_init();
        return (__builtin_cpu_supports(\"avx2\") && __builtin_cpu_supports(\"fma\")) ? 0 : 1;
      }" VEK_HOST_HAS_AVX2_FMA)
    unset(CMAKE_REQUIRED_FLAGS)
    if(VEK_HOST_HAS_AVX2_FMA)
      set(VEK_ARCH_FLAGS -mavx2 -mfma)
    endif()
  endif()
else()
  message(FATAL_ERROR "VEK_ARCH must be auto, avx2, native or baseline, not '${VEK_ARCH}'")
endif()
message(STATUS "VEK vector flags: '${VEK_ARCH_FLAGS}'")

function(vek_configure_module target)
  target_link_libraries(${target} PUBLIC Eigen3::Eigen)
  # Headers of another folder are included from the root ("module/solver/...").
  target_include_directories(${target} PRIVATE ${VEK_ROOT_DIR})
  # The formulas are evaluated one IEEE operation at a time: no fused
  # multiply-add may be formed from them. Eigen's own kernels still use FMA
  # instructions explicitly where the vector flags allow.
  target_compile_options(${target} PRIVATE -O3 -ffp-contract=off -Wall -Wextra ${VEK_ARCH_FLAGS})
  # Single-threaded linear algebra, and no Eigen assertion that could abort
  # the host process in release builds.
  target_compile_definitions(${target} PUBLIC EIGEN_DONT_PARALLELIZE
                                              $<$<NOT:$<CONFIG:Debug>>:NDEBUG>)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# The Gram route (params(5) = 1) through LAPACK's symmetric eigensolver and
# the BLAS, with as many threads as the host's BLAS is set to. Optional:
# without a LAPACK (or in a cross build) the route keeps Eigen's BDCSVD of
# the Gram matrix, and the default route never uses LAPACK either way.
option(VEK_LAPACK "The Gram route through the host's LAPACK when one is found" ON)
set(VEK_LAPACK_FOUND OFF)
if(VEK_LAPACK AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  find_package(LAPACK QUIET)
  if(LAPACK_FOUND)
    set(VEK_LAPACK_FOUND ON)
    message(STATUS "VEK Gram route through LAPACK: ${LAPACK_LIBRARIES}")
  else()
    message(STATUS "No LAPACK found (liblapack-dev): the Gram route uses Eigen's BDCSVD")
  endif()
endif()

# vek_use_lapack(target LINK): the target's module calls LAPACK and links
# the one found here. vek_use_lapack(target HOST): it calls LAPACK but links
# none, its symbols resolved at load time against the host's own (Octave's
# BLAS and LAPACK, loaded with Octave). Nothing without a LAPACK.
function(vek_use_lapack target how)
  if(NOT VEK_LAPACK_FOUND)
    return()
  endif()
  target_compile_definitions(${target} PRIVATE VEK_HAVE_LAPACK)
  if(how STREQUAL "LINK")
    target_link_libraries(${target} PUBLIC ${LAPACK_LIBRARIES})
  endif()
endfunction()
