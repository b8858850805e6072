# Each library and program compiled as one source instead of one per file:
#
#   kestrune_unity_builds()   at the end of the top CMakeLists.txt, once every target exists
#
# A file's own code is small beside what its headers instantiate (the coroutine, socket, JSON
# and GoogleTest machinery), which every file of a target instantiated again; joined, the files
# of a target instantiate it once. The stand-in node's fourteen files, for one, take about half
# the processor time joined, and the joined source takes no longer than the longest half of it.
# Files of one target therefore give what they keep to themselves names of their own: in a
# joined source, two files' anonymous namespaces are one. A source with compile options of its
# own is compiled alone (CMake leaves it out), and so is one marked SKIP_UNITY_BUILD_INCLUSION.
# KESTRUNE_UNITY_BUILD=OFF compiles every file alone again.
include_guard(GLOBAL)
include(PrecompiledHeaders)  # _kestrune_targets_below

option(KESTRUNE_UNITY_BUILD "Compile the files of each library and program joined as one source" ON)

function(kestrune_unity_builds)
  if(NOT KESTRUNE_UNITY_BUILD)
    return()
  endif()
  _kestrune_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(imported OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH sources source_count)
    if(source_count LESS 2)
      continue()  # nothing to join: its object keeps its name
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # A type of one file, in its anonymous namespace, is in a joined source no longer in the
    # file being compiled, and g++ takes a type with linkage that uses it for a mistake.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
  endforeach()
endfunction()
