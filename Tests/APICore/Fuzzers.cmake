# libFuzzer program for the backend's dates and error bodies (./dev fuzz).
ferne_fuzzer(fuzz_backend_decoding
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_backend_decoding.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.cpp
  DEPS APICore)
