# libFuzzer targets, built with clang 14 under AddressSanitizer and UndefinedBehaviorSanitizer
# beside the g++ build, and run by ctest for a bounded time:
#
#   kestrune_add_fuzzer(<name>
#       SOURCES <file>...                 # the target (LLVMFuzzerTestOneInput) and what it tests
#       [INCLUDE_DIRECTORIES <dir>...]
#       SEEDS <dir>                        # seed corpus, read only
#       [SEED_FIXTURE <fixture>]           # ctest fixture that fills SEEDS first
#       [SECONDS <n>]                      # run time in ctest, default 25
#       [DEFINITIONS <-Dname=value>...]    # extra compile definitions (generator expressions too)
#       [LINK <file>...]                   # extra libraries to link, by path
#       [DEPENDS <target>...])             # targets the program needs at run time
#
# The program is ${CMAKE_BINARY_DIR}/fuzz/<name>; the ctest <name> runs it from the seeds with
# a fresh working corpus, a 10 s limit per input and 256 MB per allocation, and fails on any
# crash, leak, sanitizer report or slow input (the reproducer lands in fuzz/artifacts/).
include_guard(GLOBAL)
include(ClangObjects)

find_program(KESTRUNE_FUZZ_CXX NAMES clang++-14 REQUIRED)

function(kestrune_add_fuzzer name)
  cmake_parse_arguments(arg "" "SEEDS;SEED_FIXTURE;SECONDS" "SOURCES;INCLUDE_DIRECTORIES;DEFINITIONS;LINK;DEPENDS" ${ARGN})
  if(NOT arg_SECONDS)
    set(arg_SECONDS 25)
  endif()
  set(includes)
  foreach(dir IN LISTS arg_INCLUDE_DIRECTORIES)
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND includes ${dir})
  endforeach()
  kestrune_clang_objects(objects TARGET ${name} COMPILER ${KESTRUNE_FUZZ_CXX}
    FLAGS -std=c++20 -O1 -g -fno-omit-frame-pointer
          -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined ${arg_DEFINITIONS}
    SOURCES ${arg_SOURCES}
    INCLUDE_DIRECTORIES ${includes})

  set(program ${CMAKE_BINARY_DIR}/fuzz/${name})
  add_custom_command(
    OUTPUT ${program}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
    COMMAND ${KESTRUNE_FUZZ_CXX} -fsanitize=fuzzer,address,undefined ${objects} ${arg_LINK} -o ${program}
    DEPENDS ${objects}
    COMMENT "Linking fuzz target ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${program})
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()

  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND}
            -DFUZZER=${program}
            -DSEEDS=${arg_SEEDS}
            -DWORK=${CMAKE_BINARY_DIR}/fuzz/${name}.corpus
            -DARTIFACTS=${CMAKE_BINARY_DIR}/fuzz/artifacts/
            -DSECONDS=${arg_SECONDS}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RunFuzzer.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(arg_SEED_FIXTURE)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${arg_SEED_FIXTURE})
  endif()
endfunction()
