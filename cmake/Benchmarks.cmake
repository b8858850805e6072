# Benchmark programs, run by hand on the release build and never by ctest:
#
#   kestrune_benchmarks(<target>...)
#
# puts them into the target `benchmarks`, part of the release build's default target, which one
# builds to run them. The sanitizer builds, where no benchmark runs, leave them out of their
# default target: they cost the test build minutes of compiling for nothing. scripts/test builds
# only the programs in the release build: no test runs a benchmark, and there they and the test
# libraries that only they need took a third of its processor time.
include_guard(GLOBAL)

add_custom_target(benchmarks)

function(kestrune_benchmarks)
  add_dependencies(benchmarks ${ARGN})
  if(KESTRUNE_SANITIZE OR KESTRUNE_TSAN)
    set_target_properties(${ARGN} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()
