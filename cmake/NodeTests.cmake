# One ctest per JavaScript test file run by node's own test runner, for the test files that
# start the real programs of this build.
#   kestrune_add_node_test_files(PREFIX <name prefix> FILES <files...>
#                                ENVIRONMENT <var=value...> RESOURCE_LOCK <locks...>)
# Each test is named <prefix><file name without extensions>, runs in the calling directory
# and may take up to 600 s.
function(kestrune_add_node_test_files)
  cmake_parse_arguments(ARG "" "PREFIX" "FILES;ENVIRONMENT;RESOURCE_LOCK" ${ARGN})
  find_program(NODE_EXECUTABLE node REQUIRED)
  foreach(test_file ${ARG_FILES})
    get_filename_component(test_name ${test_file} NAME_WE)
    add_test(NAME ${ARG_PREFIX}${test_name}
      COMMAND ${NODE_EXECUTABLE} --test --test-reporter=spec ${test_file}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    # These tests start whole programs and most hold a lock that lets them run only one after
    # another: ctest -j starts them before the short tests (which fill the other processors
    # meanwhile), so that their chain is not what the test run waits for at its end.
    set_tests_properties(${ARG_PREFIX}${test_name} PROPERTIES
      ENVIRONMENT "${ARG_ENVIRONMENT}"
      TIMEOUT 600
      COST 100
      RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endforeach()
endfunction()
