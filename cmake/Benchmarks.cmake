# Benchmark programs, run by hand on the release build and never by ctest:
#
#   kestrune_benchmarks(<target>...)
#
# puts them into the target `benchmarks`, which scripts/test builds in the release build beside
# the programs, so that none goes stale. The sanitizer builds, where no benchmark runs, leave
# them out of their default target: they cost the test build minutes of compiling for nothing.
include_guard(GLOBAL)

add_custom_target(benchmarks)

function(kestrune_benchmarks)
  add_dependencies(benchmarks ${ARGN})
  if(KESTRUNE_SANITIZE OR KESTRUNE_TSAN)
    set_target_properties(${ARGN} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()
