# libFuzzer program for the streamed JSON patches (./dev fuzz).
ferne_fuzzer(fuzz_json_patch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_json_patch.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.cpp
  DEPS CoreToolbelt PlatformCoding)
