# libFuzzer program for the LZFSE decoder (./dev fuzz).
ferne_fuzzer(fuzz_lzfse
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_lzfse.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.cpp
  DEPS PlatformCompression)
