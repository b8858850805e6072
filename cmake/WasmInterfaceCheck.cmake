# Checks a wasm module's boundary: its exports must be exactly EXPECTED_EXPORTS and each of its
# imports ("module.name") must be in ALLOWED_IMPORTS (both comma-separated). Run as
#   cmake -DOBJDUMP=wasm-objdump -DMODULE=m.wasm -DEXPECTED_EXPORTS=a,b -DALLOWED_IMPORTS=x.y -P this
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" EXPECTED_EXPORTS "${EXPECTED_EXPORTS}")
string(REPLACE "," ";" ALLOWED_IMPORTS "${ALLOWED_IMPORTS}")
execute_process(
  COMMAND ${OBJDUMP} -x ${MODULE}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wasm-objdump failed on ${MODULE}: ${errors}")
endif()

set(imports)
set(exports)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "<- ([^ ]+)$")
    list(APPEND imports ${CMAKE_MATCH_1})
  elseif(line MATCHES "-> \"([^\"]+)\"$")
    list(APPEND exports ${CMAKE_MATCH_1})
  endif()
endforeach()

set(problems)
foreach(import IN LISTS imports)
  if(NOT import IN_LIST ALLOWED_IMPORTS)
    list(APPEND problems "imports ${import}, which is not allowed")
  endif()
endforeach()
foreach(export IN LISTS exports)
  if(NOT export IN_LIST EXPECTED_EXPORTS)
    list(APPEND problems "exports ${export}, which it should not")
  endif()
endforeach()
foreach(export IN LISTS EXPECTED_EXPORTS)
  if(NOT export IN_LIST exports)
    list(APPEND problems "does not export ${export}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${MODULE}:\n  ${text}")
endif()
list(JOIN imports ", " import_text)
list(JOIN exports ", " export_text)
message(STATUS "${MODULE}: exports ${export_text}; imports ${import_text}")
