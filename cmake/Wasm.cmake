# Freestanding wasm32 builds with clang 14 and wasm-ld, beside the native g++ build.
#
#   kestrune_add_wasm_library(<name>
#       SOURCES <file>...                  # C++ sources
#       [INCLUDE_DIRECTORIES <dir>...]     # used here and by everything that links <name>
#       [LINK_LIBRARIES <wasm library>...])
#
#   kestrune_add_wasm_module(<name>
#       SOURCES <file>...
#       [INCLUDE_DIRECTORIES <dir>...]
#       [LINK_LIBRARIES <wasm library>...]
#       EXPORTS <name>...                  # exactly the module's exports; "memory" included
#       [IMPORTS <module.name>...]         # the only imports the module may have
#       [STACK_SIZE <bytes>])              # default 1 MiB
#
# A wasm library is a set of object files (a custom target of that name); a module links its
# own objects, those of its libraries (transitively), a small C++ runtime (operator new and
# delete on malloc), wasi-libc's libc.a for malloc/memcpy and clang's builtins, and writes
# ${CMAKE_BINARY_DIR}/wasm/<name>.wasm. The target property KESTRUNE_WASM_FILE of <name> holds
# that path, for code that embeds the module.
#
# Every module gets a test, <name>_wasm_interface, that fails when its exports are not exactly
# EXPORTS or when it imports anything outside IMPORTS (wasi-libc functions that reach the
# operating system would show up as wasi_snapshot_preview1 imports).
#
# Output is reproducible: no debug information, source and build paths mapped away, names
# and custom sections stripped, so the same sources give the same bytes in any checkout.
# Code meant for modules must not rely on static constructors (the host calls exports
# directly, without an initialisation entry point): keep globals constant-initialised.
# Per directory: the flags below are variables of the including directory, which the
# functions read when they run there.
include_guard(DIRECTORY)
include(ClangObjects)

find_program(KESTRUNE_WASM_CXX NAMES clang++-14 REQUIRED)
find_program(KESTRUNE_WASM_LD NAMES wasm-ld-14 wasm-ld REQUIRED)
find_program(KESTRUNE_WASM_OBJDUMP NAMES wasm-objdump REQUIRED)
find_file(KESTRUNE_WASM_LIBC NAMES libc.a PATHS /usr/lib/wasm32-wasi NO_DEFAULT_PATH REQUIRED)
execute_process(
  COMMAND ${KESTRUNE_WASM_CXX} --target=wasm32-wasi -print-libgcc-file-name
  OUTPUT_VARIABLE KESTRUNE_WASM_BUILTINS
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${KESTRUNE_WASM_BUILTINS}")
  message(FATAL_ERROR "clang's wasm32 builtins library is missing (package libclang-rt-dev-wasm32)")
endif()

set(KESTRUNE_WASM_RUNTIME_SOURCE ${CMAKE_CURRENT_LIST_DIR}/wasm_runtime.cpp)
set(KESTRUNE_WASM_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/WasmInterfaceCheck.cmake)

set(KESTRUNE_WASM_COMPILE_FLAGS
    --target=wasm32-wasi
    -std=c++20
    -O2
    -DNDEBUG
    # libc++ instantiates its string and stream templates in libc++.a, whose objects drag in
    # stdio and with it WASI imports; instantiating them in our own objects avoids that.
    -D_LIBCPP_DISABLE_EXTERN_TEMPLATE
    -fno-exceptions
    -fno-rtti
    -fno-threadsafe-statics
    -fvisibility=hidden
    -ffunction-sections
    -fdata-sections
    -Wall
    -Wextra
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)

# Compiles SOURCES into wasm32 objects; sets <out_var> to them.
function(_kestrune_wasm_compile target out_var)
  cmake_parse_arguments(arg "" "" "SOURCES;INCLUDE_DIRECTORIES" ${ARGN})
  kestrune_clang_objects(objects TARGET ${target} COMPILER ${KESTRUNE_WASM_CXX}
    FLAGS ${KESTRUNE_WASM_COMPILE_FLAGS}
    SOURCES ${arg_SOURCES}
    INCLUDE_DIRECTORIES ${arg_INCLUDE_DIRECTORIES})
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

# In the caller: own_includes (INCLUDE_DIRECTORIES made absolute), library_includes and
# library_objects (of the LINK_LIBRARIES, their own libraries included).
macro(_kestrune_wasm_inputs include_directories link_libraries)
  set(own_includes)
  foreach(dir IN ITEMS ${include_directories})
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND own_includes ${dir})
  endforeach()
  _kestrune_wasm_collect("${link_libraries}" library_includes library_objects)
endmacro()

# Include directories and objects of wasm libraries, their own libraries included.
function(_kestrune_wasm_collect libraries includes_var objects_var)
  set(includes)
  set(objects)
  foreach(library IN LISTS libraries)
    if(NOT TARGET ${library})
      message(FATAL_ERROR "${library} is not a wasm library (define it before its users)")
    endif()
    get_target_property(library_includes ${library} KESTRUNE_WASM_INCLUDE_DIRECTORIES)
    get_target_property(library_objects ${library} KESTRUNE_WASM_OBJECTS)
    list(APPEND includes ${library_includes})
    list(APPEND objects ${library_objects})
  endforeach()
  list(REMOVE_DUPLICATES includes)
  list(REMOVE_DUPLICATES objects)
  set(${includes_var} ${includes} PARENT_SCOPE)
  set(${objects_var} ${objects} PARENT_SCOPE)
endfunction()

function(kestrune_add_wasm_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;INCLUDE_DIRECTORIES;LINK_LIBRARIES" ${ARGN})
  _kestrune_wasm_inputs("${arg_INCLUDE_DIRECTORIES}" "${arg_LINK_LIBRARIES}")
  set(includes ${own_includes} ${library_includes})
  _kestrune_wasm_compile(${name} objects SOURCES ${arg_SOURCES} INCLUDE_DIRECTORIES ${includes})

  add_custom_target(${name} DEPENDS ${objects})
  if(arg_LINK_LIBRARIES)
    add_dependencies(${name} ${arg_LINK_LIBRARIES})
  endif()
  set_target_properties(${name} PROPERTIES
    KESTRUNE_WASM_INCLUDE_DIRECTORIES "${includes}"
    KESTRUNE_WASM_OBJECTS "${objects};${library_objects}")
endfunction()

function(kestrune_add_wasm_module name)
  cmake_parse_arguments(arg "" "STACK_SIZE" "SOURCES;INCLUDE_DIRECTORIES;LINK_LIBRARIES;EXPORTS;IMPORTS" ${ARGN})
  if(NOT arg_EXPORTS)
    message(FATAL_ERROR "kestrune_add_wasm_module(${name}): EXPORTS is required")
  endif()
  if(NOT arg_STACK_SIZE)
    set(arg_STACK_SIZE 1048576)
  endif()

  _kestrune_wasm_inputs("${arg_INCLUDE_DIRECTORIES}" "${arg_LINK_LIBRARIES}")
  _kestrune_wasm_compile(${name} objects
    SOURCES ${arg_SOURCES} ${KESTRUNE_WASM_RUNTIME_SOURCE}
    INCLUDE_DIRECTORIES ${own_includes} ${library_includes})

  set(export_flags)
  foreach(export IN LISTS arg_EXPORTS)
    if(NOT export STREQUAL "memory")  # wasm-ld exports the memory by itself
      list(APPEND export_flags --export=${export})
    endif()
  endforeach()

  set(output ${CMAKE_BINARY_DIR}/wasm/${name}.wasm)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/wasm
    COMMAND ${KESTRUNE_WASM_LD} --no-entry --strip-all --gc-sections --stack-first
            -z stack-size=${arg_STACK_SIZE} ${export_flags}
            ${objects} ${library_objects} ${KESTRUNE_WASM_LIBC} ${KESTRUNE_WASM_BUILTINS}
            -o ${output}
    DEPENDS ${objects} ${library_objects}
    COMMENT "Linking wasm32 module ${name}.wasm"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${output})
  if(arg_LINK_LIBRARIES)
    add_dependencies(${name} ${arg_LINK_LIBRARIES})
  endif()
  set_target_properties(${name} PROPERTIES KESTRUNE_WASM_FILE ${output})

  # Lists travel comma-separated: add_test would split them at their semicolons.
  string(REPLACE ";" "," exports_text "${arg_EXPORTS}")
  string(REPLACE ";" "," imports_text "${arg_IMPORTS}")
  add_test(NAME ${name}_wasm_interface
    COMMAND ${CMAKE_COMMAND}
            -DOBJDUMP=${KESTRUNE_WASM_OBJDUMP}
            -DMODULE=${output}
            -DEXPECTED_EXPORTS=${exports_text}
            -DALLOWED_IMPORTS=${imports_text}
            -P ${KESTRUNE_WASM_CHECK_SCRIPT})
endfunction()
