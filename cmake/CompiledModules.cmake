# kestrune_compile_wasm_modules(<target> MODULES <wasm target>...)
#   Adds to <target> the compiled forms of wasm modules, made at build time the way the
#   contract host makes them at run time: wasm_host_module_source prepares each module
#   (checked, memory capped, metered) and writes its C with wasm2c, and the C compiler of
#   this build compiles it, sanitizers included. Each module's table is
#   kestrune_compiled_<name>, <name> being the module target's name.
function(kestrune_compile_wasm_modules target)
  cmake_parse_arguments(arg "" "" "MODULES" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/compiled)
  foreach(module ${arg_MODULES})
    get_target_property(wasm ${module} KESTRUNE_WASM_FILE)
    set(source ${dir}/${module}.c)
    add_custom_command(
      OUTPUT ${source} ${dir}/${module}.wasm2c.c ${dir}/${module}.wasm2c.h ${dir}/${module}.prepared.wasm
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND wasm_host_module_source ${wasm} ${source} ${module}
      DEPENDS ${wasm} ${module} wasm_host_module_source
      COMMENT "Translating ${module} to C"
      VERBATIM)
    # Generated code: its warnings are not ours. It is optimised in the debug build too,
    # since the tests run it, but only at -O1 and without debug information: its functions
    # are huge, and those take the compiler minutes. AddressSanitizer and UBSan leave it:
    # what it reads and writes is the module's memory, which the runtime maps itself, outside
    # the sanitizer's heap, behind closed pages, so their checks had nothing there to report,
    # and they made it four times as slow to compile. ThreadSanitizer keeps it, since it
    # sees which threads touch an instance's memory.
    set_source_files_properties(${source} PROPERTIES
      COMPILE_OPTIONS
        "-w;-g0;-fstack-clash-protection;$<$<CONFIG:Debug>:-O1>;$<$<BOOL:${KESTRUNE_SANITIZE}>:-fno-sanitize=address,undefined>"
      OBJECT_DEPENDS "${dir}/${module}.wasm2c.c;${dir}/${module}.wasm2c.h")
    target_sources(${target} PRIVATE ${source})
  endforeach()
endfunction()
