# Precompiled headers: the heaviest headers parsed once per build tree instead of once in each
# source that includes them. Three sets, each compiled once by a small target of its own and
# reused by every target that fits it:
#
#   precompiled_network        Asio and Beast, for the targets that link asio_beast
#   precompiled_network_tests  the same and GoogleTest, for the test programs among them
#   precompiled_tests          GoogleTest, for the other test programs (those linking gtest_main)
#
#   kestrune_precompile_headers()   at the end of the top CMakeLists.txt, once every target exists
#
# The precompiled headers come first into every C++ source of those targets; each source
# still includes what it uses, so a build without them (KESTRUNE_PRECOMPILED_HEADERS=OFF)
# compiles the same code. Targets with compile options of their own (another language
# standard, no exceptions, position-independent code, shared libraries) are left out: a
# precompiled header serves only sources compiled with the flags it was made with.
include_guard(GLOBAL)

option(KESTRUNE_PRECOMPILED_HEADERS "Precompile Asio, Beast and GoogleTest once per build" ON)

set(_kestrune_network_headers
  <boost/asio/any_io_executor.hpp>
  <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp>
  <boost/asio/experimental/awaitable_operators.hpp>
  <boost/asio/io_context.hpp>
  <boost/asio/ip/tcp.hpp>
  <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp>
  <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp>
  <boost/beast/core.hpp>
  <boost/beast/websocket.hpp>)
set(_kestrune_test_headers <gtest/gtest.h>)

# Every target defined in `dir` and the directories below it.
function(_kestrune_targets_below dir out_var)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _kestrune_targets_below(${subdirectory} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

# The names of the targets that `target` links, directly or through the libraries it links
# (aliases resolved, generator expressions other than $<LINK_ONLY:...> skipped). Kept per
# target in a global property, so that each target's libraries are walked once.
function(_kestrune_linked target out_var)
  get_property(known GLOBAL PROPERTY _KESTRUNE_LINKED_${target} SET)
  if(known)
    get_property(linked GLOBAL PROPERTY _KESTRUNE_LINKED_${target})
    set(${out_var} ${linked} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY _KESTRUNE_LINKED_${target} "")  # a cycle ends here
  get_target_property(type ${target} TYPE)
  set(direct)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(libraries)
      list(APPEND direct ${libraries})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND direct ${interface})
  endif()
  set(linked)
  foreach(item IN LISTS direct)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item MATCHES "^\\$<" OR NOT TARGET "${item}")
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    _kestrune_linked(${item} below)
    list(APPEND linked ${item} ${below})
  endforeach()
  list(REMOVE_DUPLICATES linked)
  set_property(GLOBAL PROPERTY _KESTRUNE_LINKED_${target} "${linked}")
  set(${out_var} ${linked} PARENT_SCOPE)
endfunction()

# Whether the precompiled headers fit `target`: a static library or program of C++ sources
# alone, built with the flags of the whole build.
function(_kestrune_pch_fits target out_var)
  set(${out_var} FALSE PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(imported OR NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  foreach(property POSITION_INDEPENDENT_CODE PRECOMPILE_HEADERS PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(value ${target} ${property})
    if(value)
      return()
    endif()
  endforeach()
  get_target_property(standard ${target} CXX_STANDARD)
  if(NOT standard STREQUAL CMAKE_CXX_STANDARD)
    return()
  endif()
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_property(build_options DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  if(options AND NOT options STREQUAL build_options)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(cxx FALSE)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.c$")
      return()  # the headers are C++ alone
    elseif(source MATCHES "\\.(cpp|cc|cxx)$")
      set(cxx TRUE)
    endif()
  endforeach()
  set(${out_var} ${cxx} PARENT_SCOPE)
endfunction()

# Makes the target `name` that compiles one set of precompiled headers (from an empty source),
# linking `libraries` so that it is compiled with the definitions its users get from them.
function(_kestrune_pch_owner name libraries headers)
  set(source ${CMAKE_BINARY_DIR}/precompiled_headers/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Compiles the precompiled headers of ${name}.\n")
  add_library(${name} STATIC ${source})
  target_link_libraries(${name} PRIVATE ${libraries})
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

function(kestrune_precompile_headers)
  if(NOT KESTRUNE_PRECOMPILED_HEADERS)
    return()
  endif()
  _kestrune_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(made)
  foreach(target IN LISTS targets)
    _kestrune_pch_fits(${target} fits)
    if(NOT fits)
      continue()
    endif()
    _kestrune_linked(${target} linked)
    set(network FALSE)
    set(tests FALSE)
    foreach(item IN LISTS linked)
      if(item STREQUAL "asio_beast")
        set(network TRUE)
      elseif(item MATCHES "^GTest::(gtest_main|gmock_main|Main)$")
        # Test programs alone: a benchmark that links GoogleTest through a test support
        # library does not include it, and a forced gtest.h brings its namespace `testing`
        # beside the test supports' own.
        set(tests TRUE)
      endif()
    endforeach()
    if(network AND tests)
      set(owner precompiled_network_tests)
    elseif(network)
      set(owner precompiled_network)
    elseif(tests)
      set(owner precompiled_tests)
    else()
      continue()
    endif()
    if(NOT owner IN_LIST made)
      if(owner STREQUAL "precompiled_network_tests")
        _kestrune_pch_owner(${owner} "asio_beast;GTest::gtest" "${_kestrune_network_headers};${_kestrune_test_headers}")
      elseif(owner STREQUAL "precompiled_network")
        _kestrune_pch_owner(${owner} "asio_beast" "${_kestrune_network_headers}")
      else()
        _kestrune_pch_owner(${owner} "GTest::gtest" "${_kestrune_test_headers}")
      endif()
      list(APPEND made ${owner})
    endif()
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${owner})
  endforeach()
endfunction()
