# Compiling sources with a compiler other than the project's own (clang 14 beside g++), for
# the wasm32 and fuzzing builds:
#
#   kestrune_clang_objects(<out_var> TARGET <name> COMPILER <clang++> FLAGS <flag>...
#                          SOURCES <file>... [INCLUDE_DIRECTORIES <dir>... | INCLUDES_OF <target>]
#                          [SHARE])
#
# adds one custom command per source (with header dependencies through a depfile) writing
# objects below ${CMAKE_CURRENT_BINARY_DIR}/<name>.objects/, and sets <out_var> to them.
# INCLUDES_OF takes the include directories that the native build compiles <target> with
# (its own and those its libraries pass on), in place of a list.
#
# With SHARE, a source compiled by the same compiler with the same flags and include
# directories is compiled once for every target that asks for it (the fuzz targets compile the
# same library sources again and again): its object lands below
# ${CMAKE_BINARY_DIR}/shared_objects/, made by the custom command of the first target that
# asked, and <out_var>_MADE_BY names those first targets for the caller's add_dependencies.
include_guard(GLOBAL)

function(kestrune_clang_objects out_var)
  cmake_parse_arguments(arg "SHARE" "TARGET;COMPILER;INCLUDES_OF" "FLAGS;SOURCES;INCLUDE_DIRECTORIES" ${ARGN})
  set(include_flags)
  foreach(dir IN LISTS arg_INCLUDE_DIRECTORIES)
    list(APPEND include_flags -I${dir})
  endforeach()
  if(arg_INCLUDES_OF)
    # Evaluated with the target's usage requirements, as its own compile line is.
    set(include_flags "-I$<JOIN:$<TARGET_PROPERTY:${arg_INCLUDES_OF},INCLUDE_DIRECTORIES>,$<SEMICOLON>-I>")
  endif()
  set(flags ${arg_FLAGS})
  if(KESTRUNE_WARNINGS_AS_ERRORS)
    list(APPEND flags -Werror)
  endif()
  string(SHA1 compile_key "${arg_COMPILER};${flags};${include_flags}")
  string(SUBSTRING ${compile_key} 0 16 compile_key)
  set(objects)
  set(made_by)
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source_path ${source} ABSOLUTE)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source_path})
    string(REGEX REPLACE "[/.]" "_" object_name ${relative})
    if(arg_SHARE)
      set(object ${CMAKE_BINARY_DIR}/shared_objects/${compile_key}/${object_name}.o)
      get_property(maker GLOBAL PROPERTY KESTRUNE_SHARED_OBJECT_${compile_key}_${object_name})
      if(maker)
        list(APPEND objects ${object})
        list(APPEND made_by ${maker})
        continue()
      endif()
      set_property(GLOBAL PROPERTY KESTRUNE_SHARED_OBJECT_${compile_key}_${object_name} ${arg_TARGET})
    else()
      set(object ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}.objects/${object_name}.o)
    endif()
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${arg_COMPILER} ${flags} ${include_flags} -MD -MF ${object}.d -c ${source_path} -o ${object}
      DEPENDS ${source_path}
      DEPFILE ${object}.d
      COMMENT "Compiling ${relative} for ${arg_TARGET}"
      COMMAND_EXPAND_LISTS
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  list(REMOVE_DUPLICATES made_by)
  set(${out_var} ${objects} PARENT_SCOPE)
  set(${out_var}_MADE_BY ${made_by} PARENT_SCOPE)
endfunction()
