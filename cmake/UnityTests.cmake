# Each test program compiled as a few large sources instead of one per test file:
#
#   kestrune_unity_tests()   at the end of the top CMakeLists.txt, once every target exists
#
# A test file's own code is small beside what its fixtures instantiate (the coroutine, socket
# and GoogleTest machinery in their headers), which every file of a program instantiated again;
# joined eight at a time they instantiate it once. Test files therefore give what they keep to
# themselves names of their own: in a joined source, two files' anonymous namespaces are one.
# KESTRUNE_UNITY_TESTS=OFF compiles them one by one again.
include_guard(GLOBAL)
include(PrecompiledHeaders)  # _kestrune_targets_below

option(KESTRUNE_UNITY_TESTS "Compile the test programs' files joined, a few to a source" ON)

function(kestrune_unity_tests)
  if(NOT KESTRUNE_UNITY_TESTS)
    return()
  endif()
  _kestrune_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE" OR NOT target MATCHES "_tests$")
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A fixture of one file, in its anonymous namespace, is in a joined source no longer in the
    # file being compiled, and g++ takes a type with linkage that uses it for a mistake.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
  endforeach()
endfunction()
