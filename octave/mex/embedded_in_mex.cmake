# MEX files that run detections inside Octave (vek_calibrate) link the
# module and the embedded host, which define mexFunction, mexPrintf,
# mxCreateDoubleMatrix and the rest of the MEX API for the module's own
# calls. Linked as vek_embedded is, those definitions would clash with the
# MEX file's mexFunction and capture its calls meant for Octave (-Bsymbolic
# binds them inside the file). vek_embedded_in_mex is the same sources
# compiled with every such name renamed (embedded_mex_names.h, forced in),
# so the module and its host call each other under the new names while the
# MEX file's calls of the real names stay undefined until Octave loads it.

# Imported targets the libraries link are visible only where they were
# found: find them here too.
find_package(Threads REQUIRED)

add_library(vek_embedded_in_mex STATIC ${VEK_MODULE_SOURCES}
            ${PROJECT_SOURCE_DIR}/hosts/embedded/embedded_host.cpp)
target_include_directories(vek_embedded_in_mex PUBLIC ${PROJECT_SOURCE_DIR}
                           PRIVATE ${PROJECT_SOURCE_DIR}/hosts/standalone/include)
vek_configure_module(vek_embedded_in_mex)
# The Gram route's LAPACK is Octave's own, as for VEK.mex.
if(VEK_OCTAVE_LAPACK)
  vek_use_lapack(vek_embedded_in_mex HOST)
endif()
target_compile_options(vek_embedded_in_mex PRIVATE
                       -include ${CMAKE_CURRENT_SOURCE_DIR}/embedded_mex_names.h)
target_compile_options(vek_embedded_in_mex INTERFACE ${VEK_ARCH_FLAGS})
# As for VEK.mex: no Eigen assertion may abort the Octave session.
target_compile_definitions(vek_embedded_in_mex PRIVATE $<$<CONFIG:Debug>:NDEBUG>)

# Depth-first over the libraries library links, each appended after all it
# needs (global properties, since CMake functions return nothing).
function(vek_embedded_in_mex_visit library)
  get_property(seen GLOBAL PROPERTY VEK_EMBEDDED_IN_MEX_SEEN)
  if(library IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY VEK_EMBEDDED_IN_MEX_SEEN ${library})
  # Imported targets (Eigen, Threads) are linked as targets and bring their own.
  get_target_property(imported ${library} IMPORTED)
  get_target_property(dependencies ${library} INTERFACE_LINK_LIBRARIES)
  if(dependencies AND NOT imported)
    foreach(dependency ${dependencies})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dependency "${dependency}")
      if(dependency STREQUAL "vek_embedded")
        set(dependency vek_embedded_in_mex)
      endif()
      if(TARGET ${dependency})
        vek_embedded_in_mex_visit(${dependency})
      else()
        set_property(GLOBAL APPEND PROPERTY VEK_EMBEDDED_IN_MEX_FLAGS ${dependency})
      endif()
    endforeach()
  endif()
  set_property(GLOBAL APPEND PROPERTY VEK_EMBEDDED_IN_MEX_ORDER ${library})
endfunction()

# vek_link_embedded_in_mex(TARGET LIBRARY): links TARGET with LIBRARY and
# everything it needs, vek_embedded_in_mex in place of vek_embedded. Our
# static libraries go in by file, each before what it needs: linked by
# target, CMake would add vek_embedded after any that depends on it.
function(vek_link_embedded_in_mex target library)
  set_property(GLOBAL PROPERTY VEK_EMBEDDED_IN_MEX_SEEN "")
  set_property(GLOBAL PROPERTY VEK_EMBEDDED_IN_MEX_ORDER "")
  set_property(GLOBAL PROPERTY VEK_EMBEDDED_IN_MEX_FLAGS "")
  vek_embedded_in_mex_visit(${library})
  get_property(order GLOBAL PROPERTY VEK_EMBEDDED_IN_MEX_ORDER)
  get_property(flags GLOBAL PROPERTY VEK_EMBEDDED_IN_MEX_FLAGS)
  list(REVERSE order)
  foreach(item ${order})
    get_target_property(type ${item} TYPE)
    get_target_property(imported ${item} IMPORTED)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
      target_link_libraries(${target} PRIVATE $<TARGET_FILE:${item}>)
      add_dependencies(${target} ${item})
      # What the library's users need to compile (include folders, the
      # vector flags of Eigen code), without its link line.
      target_include_directories(${target} PRIVATE
                                 $<TARGET_PROPERTY:${item},INTERFACE_INCLUDE_DIRECTORIES>)
      target_compile_options(${target} PRIVATE
                             $<TARGET_PROPERTY:${item},INTERFACE_COMPILE_OPTIONS>)
      target_compile_definitions(${target} PRIVATE
                                 $<TARGET_PROPERTY:${item},INTERFACE_COMPILE_DEFINITIONS>)
    else()
      target_link_libraries(${target} PRIVATE ${item})
    endif()
  endforeach()
  if(flags)
    list(REMOVE_DUPLICATES flags)
    target_link_libraries(${target} PRIVATE ${flags})
  endif()
endfunction()
