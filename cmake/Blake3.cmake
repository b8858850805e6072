# BLAKE3 from the C sources that Debian ships in librust-blake3-dev, compiled into our build
# rather than copied into the repository. Defines the static library `blake3::blake3`.
if(TARGET blake3::blake3)
  return()
endif()

file(GLOB _blake3_candidates /usr/share/cargo/registry/blake3-*/c/blake3.h)
list(SORT _blake3_candidates COMPARE NATURAL ORDER DESCENDING)
list(GET _blake3_candidates 0 _blake3_header)
if(NOT _blake3_header)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev (scripts/setup)")
endif()
get_filename_component(BLAKE3_SOURCE_DIR ${_blake3_header} DIRECTORY)
message(STATUS "BLAKE3 sources: ${BLAKE3_SOURCE_DIR}")

set(_blake3_sources
  ${BLAKE3_SOURCE_DIR}/blake3.c
  ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
  ${BLAKE3_SOURCE_DIR}/blake3_portable.c)
set(_blake3_definitions)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  enable_language(ASM)
  list(APPEND _blake3_sources
    ${BLAKE3_SOURCE_DIR}/blake3_sse2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx512_x86-64_unix.S)
else()
  list(APPEND _blake3_definitions BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()

add_library(blake3 STATIC ${_blake3_sources})
add_library(blake3::blake3 ALIAS blake3)
target_compile_definitions(blake3 PRIVATE ${_blake3_definitions})
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
# Third-party code: keep our warning flags off it.
target_compile_options(blake3 PRIVATE -w)
