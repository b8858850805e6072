# libFuzzer targets, built with clang 14 under AddressSanitizer and UndefinedBehaviorSanitizer
# beside the g++ build, and run by ctest for a bounded time:
#
#   kestrune_add_fuzzer(<name>
#       SOURCES <file>...                 # the target (LLVMFuzzerTestOneInput) and what it tests
#       [INCLUDE_DIRECTORIES <dir>...]     # fuzz_support's come on top
#       SEEDS <dir>                        # seed corpus, read only
#       [SEED_FIXTURE <fixture>]           # ctest fixture that fills SEEDS first
#       [SECONDS <n>]                      # run time in ctest, default 25
#       [DEFINITIONS <-Dname=value>...]    # extra compile definitions (generator expressions too)
#       [LINK <file>...]                   # extra libraries to link, by path
#       [DEPENDS <target>...])             # targets the program needs at run time
#
#   kestrune_add_fuzz_seed_writer(<name> SOURCES <file>... LINK_LIBRARIES <target>...)
#
# builds the program <name>, which writes a seed corpus into the directory it is given, and
# the ctest <name> that runs it into ${CMAKE_CURRENT_BINARY_DIR}/<name> as the fixture <name>
# (for SEED_FIXTURE); the caller gets that directory as <name>_DIR.
#
#   kestrune_fuzz_sources(<sources_var> <includes_var> TARGETS <target>... [ONLY <file>...])
#
# collects the sources (with ONLY, just those of the one target named, relative to its source
# directory) and the interface include directories of native targets, for compiling them again
# into fuzz targets. A fuzz target compiles each of these sources with the include directories
# of the native target it belongs to, not its own: so it is compiled once for all fuzz targets.
#
# The program is ${CMAKE_BINARY_DIR}/fuzz/<name>; the ctest <name> runs it from the seeds with
# a fresh working corpus, a 10 s limit per input and 256 MB per allocation, and fails on any
# crash, leak, sanitizer report or slow input (the reproducer lands in fuzz/artifacts/).
include_guard(GLOBAL)
include(ClangObjects)

find_program(KESTRUNE_FUZZ_CXX NAMES clang++-14 REQUIRED)

function(kestrune_add_fuzz_seed_writer name)
  cmake_parse_arguments(arg "" "" "SOURCES;LINK_LIBRARIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LINK_LIBRARIES} kestrune::fuzz_support)
  set(directory ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_test(NAME ${name} COMMAND ${name} ${directory})
  set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${name})
  set(${name}_DIR ${directory} PARENT_SCOPE)
endfunction()

function(kestrune_fuzz_sources sources_var includes_var)
  cmake_parse_arguments(arg "" "" "TARGETS;ONLY" ${ARGN})
  list(LENGTH arg_TARGETS target_count)
  if(arg_ONLY AND NOT target_count EQUAL 1)
    message(FATAL_ERROR "kestrune_fuzz_sources: ONLY takes the sources of a single target")
  endif()
  set(sources)
  set(includes)
  foreach(target IN LISTS arg_TARGETS)
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      set(target ${aliased})
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(target_includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(target_includes)
      list(APPEND includes ${target_includes})
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(directory ${target} SOURCE_DIR)
    get_target_property(target_sources ${target} SOURCES)
    set(wanted)
    foreach(source IN LISTS arg_ONLY)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${directory})
      list(APPEND wanted ${source})
    endforeach()
    foreach(source IN LISTS target_sources)
      if(source MATCHES "^\\$<")  # object libraries come in as generator expressions
        continue()
      endif()
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${directory})
      if(arg_ONLY)
        list(FIND wanted ${source} index)
        if(index EQUAL -1)
          continue()
        endif()
        list(REMOVE_AT wanted ${index})
      endif()
      list(APPEND sources ${source})
      string(SHA1 source_key ${source})
      set_property(GLOBAL PROPERTY KESTRUNE_FUZZ_SOURCE_OWNER_${source_key} ${target})
    endforeach()
    if(wanted)
      message(FATAL_ERROR "kestrune_fuzz_sources: ${target} has no source ${wanted}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(REMOVE_DUPLICATES includes)
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${includes_var} ${includes} PARENT_SCOPE)
endfunction()

function(kestrune_add_fuzzer name)
  cmake_parse_arguments(arg "" "SEEDS;SEED_FIXTURE;SECONDS" "SOURCES;INCLUDE_DIRECTORIES;DEFINITIONS;LINK;DEPENDS" ${ARGN})
  if(NOT arg_SECONDS)
    set(arg_SECONDS 25)
  endif()
  get_target_property(includes kestrune_fuzz_support INTERFACE_INCLUDE_DIRECTORIES)
  foreach(dir IN LISTS arg_INCLUDE_DIRECTORIES)
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND includes ${dir})
  endforeach()
  # Line tables are all the sanitizers' and libFuzzer's stack traces need (functions, files and
  # lines, inlined frames included); full debug information costs a third more compile time.
  set(flags -std=c++20 -O1 -gline-tables-only -fno-omit-frame-pointer
            -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  # The libraries' sources (from kestrune_fuzz_sources) come into several fuzz targets: each
  # is compiled with its own library's include directories and without the target's
  # definitions, so that SHARE compiles it once for all of them.
  set(own_sources)
  set(owners)
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    string(SHA1 source_key ${source})
    get_property(owner GLOBAL PROPERTY KESTRUNE_FUZZ_SOURCE_OWNER_${source_key})
    if(owner)
      list(APPEND owners ${owner})
      list(APPEND sources_of_${owner} ${source})
    else()
      list(APPEND own_sources ${source})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES owners)
  kestrune_clang_objects(objects TARGET ${name} COMPILER ${KESTRUNE_FUZZ_CXX}
    FLAGS ${flags} ${arg_DEFINITIONS}
    SOURCES ${own_sources}
    INCLUDE_DIRECTORIES ${includes}
    SHARE)
  set(made_by ${objects_MADE_BY})
  foreach(owner IN LISTS owners)
    kestrune_clang_objects(owner_objects TARGET ${name} COMPILER ${KESTRUNE_FUZZ_CXX}
      FLAGS ${flags}
      SOURCES ${sources_of_${owner}}
      INCLUDES_OF ${owner}
      SHARE)
    list(APPEND objects ${owner_objects})
    list(APPEND made_by ${owner_objects_MADE_BY})
  endforeach()
  list(REMOVE_DUPLICATES made_by)
  list(REMOVE_ITEM made_by ${name})

  set(program ${CMAKE_BINARY_DIR}/fuzz/${name})
  add_custom_command(
    OUTPUT ${program}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
    COMMAND ${KESTRUNE_FUZZ_CXX} -fsanitize=fuzzer,address,undefined ${objects} ${arg_LINK} -o ${program}
    DEPENDS ${objects}
    COMMENT "Linking fuzz target ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${program})
  if(made_by)
    add_dependencies(${name} ${made_by})
  endif()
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
  # Each runs for its SECONDS on one processor: started early, the short tests fill around them.
  math(EXPR cost "${arg_SECONDS} + 5")
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 COST ${cost})
  if(arg_SEED_FIXTURE)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${arg_SEED_FIXTURE})
  endif()
endfunction()
