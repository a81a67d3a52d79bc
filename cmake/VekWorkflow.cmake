# The workflow around the module (rating files, scores, metrics, attacks,
# sweeps, reports): plain C++ libraries shared by every front end.

# Every JSON file is written and read with nlohmann-json (headers only);
# ordered_json, which keeps keys in the order set, came with 3.9.
find_package(nlohmann_json 3.9 QUIET)
if(NOT nlohmann_json_FOUND)
  message(FATAL_ERROR "nlohmann-json 3.9 or later not found: install Debian's nlohmann-json3-dev "
                      "(sh scripts/install_deps.sh nlohmann-json3-dev)")
endif()

# Sanitizer flags for any target of the host-free build.
function(vek_sanitize target)
  if(VEK_SANITIZE)
    target_compile_options(${target} PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer
                                            -fno-sanitize-recover=all)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  if(VEK_BUILD_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# vek_add_workflow_library(NAME SOURCES ... [DEPENDS ...])
function(vek_add_workflow_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -O2 -Wall -Wextra)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
  vek_sanitize(${name})
endfunction()

# Tests of one folder: tests/<folder>/*_test.cpp (folder as hosts/embedded or
# workflow/attacks) into one program, named for the folder's last part, linked
# with the given libraries, each test a CTest case. Nothing when the folder
# has no tests yet.
function(vek_add_test_folder folder)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  get_filename_component(name ${folder} NAME)
  set(target vek_${name}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/${folder})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE
                             VEK_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/${folder}/data"
                             VEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
endfunction()
