# Tests and benchmarks that start programs of this build, or read files it makes, need those only
# when they run. add_dependencies would hold back the compiling of all their sources (and of every
# source of whatever links a library that has them) until the programs are linked; in the sanitizer
# builds that put the longest sources of the tests behind the longest of the programs. This makes
# only the link step wait for them, so that the sources compile beside the programs':
#
#   kestrune_needs_at_run_time(<target> [PROGRAMS <executable or shared library>...]
#                              [WASM_MODULES <wasm module target>...])
#
# A wasm module is needed as its file, the target's KESTRUNE_WASM_FILE. A static library has
# no link step of its own: it passes the need on to whatever links it. A program that changes
# makes the targets that run it link again, which takes seconds.
include_guard(GLOBAL)

function(kestrune_needs_at_run_time target)
  cmake_parse_arguments(arg "" "" "PROGRAMS;WASM_MODULES" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set(property INTERFACE_LINK_DEPENDS)
  else()
    set(property LINK_DEPENDS)
  endif()
  foreach(program IN LISTS arg_PROGRAMS)
    set_property(TARGET ${target} APPEND PROPERTY ${property} $<TARGET_FILE:${program}>)
  endforeach()
  foreach(module IN LISTS arg_WASM_MODULES)
    set_property(TARGET ${target} APPEND PROPERTY ${property} $<TARGET_PROPERTY:${module},KESTRUNE_WASM_FILE>)
  endforeach()
endfunction()
