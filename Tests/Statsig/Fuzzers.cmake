# libFuzzer program for what the flag client reads: the server's answer and its cache entries
# (./dev fuzz).
ferne_fuzzer(fuzz_flag_values
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_flag_values.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzTargets.cpp
  DEPS PlatformStatsig)
