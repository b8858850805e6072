# Runs one libFuzzer program for a bounded time from a seed corpus (see Fuzz.cmake).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK} ${ARTIFACTS})
execute_process(
  COMMAND ${FUZZER}
          -max_total_time=${SECONDS}
          -timeout=10
          -rss_limit_mb=2048
          -malloc_limit_mb=256
          -print_final_stats=1
          -artifact_prefix=${ARTIFACTS}
          ${WORK} ${SEEDS}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}):\n${output}")
endif()
string(REGEX MATCHALL "stat::[a-z_]+: *[0-9]+" stats "${output}")
list(JOIN stats ", " stats_text)
message(STATUS "${FUZZER}: ${stats_text}")
