# libFuzzer program for URL parsing (./dev fuzz).
ferne_fuzzer(fuzz_url
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_url.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.cpp
  DEPS PlatformFoundation)
