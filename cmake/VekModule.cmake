# Sources and compile settings shared by every build of the module.

set(VEK_MODULE_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/gateway/mex_gateway.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/gateway/input_checks.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/solver/hyper_parameters.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/solver/run_detection.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/solver/shrink_singular_values.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/evaluation/evaluate_detection.cpp)

find_package(Eigen3 3.3 REQUIRED NO_MODULE)

# Vector units for Eigen's kernels. AVX2 with FMA measured fastest here; it is
# used only when the building machine has it, and VEK_PORTABLE turns it off
# for binaries that must run elsewhere.
set(VEK_ARCH_FLAGS "")
if(NOT VEK_PORTABLE AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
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

function(vek_configure_module target)
  target_link_libraries(${target} PUBLIC Eigen3::Eigen)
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
