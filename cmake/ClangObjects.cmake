# Compiling sources with a compiler other than the project's own (clang 14 beside g++), for
# the wasm32 and fuzzing builds:
#
#   kestrune_clang_objects(<out_var> TARGET <name> COMPILER <clang++> FLAGS <flag>...
#                          SOURCES <file>... [INCLUDE_DIRECTORIES <dir>...])
#
# adds one custom command per source (with header dependencies through a depfile) writing
# objects below ${CMAKE_CURRENT_BINARY_DIR}/<name>.objects/, and sets <out_var> to them.
include_guard(GLOBAL)

function(kestrune_clang_objects out_var)
  cmake_parse_arguments(arg "" "TARGET;COMPILER" "FLAGS;SOURCES;INCLUDE_DIRECTORIES" ${ARGN})
  set(include_flags)
  foreach(dir IN LISTS arg_INCLUDE_DIRECTORIES)
    list(APPEND include_flags -I${dir})
  endforeach()
  set(flags ${arg_FLAGS})
  if(KESTRUNE_WARNINGS_AS_ERRORS)
    list(APPEND flags -Werror)
  endif()
  set(objects)
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source_path ${source} ABSOLUTE)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source_path})
    string(REGEX REPLACE "[/.]" "_" object_name ${relative})
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}.objects/${object_name}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${arg_COMPILER} ${flags} ${include_flags} -MD -MF ${object}.d -c ${source_path} -o ${object}
      DEPENDS ${source_path}
      DEPFILE ${object}.d
      COMMENT "Compiling ${relative} for ${arg_TARGET}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()
