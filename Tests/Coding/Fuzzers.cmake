# libFuzzer programs for the JSON and CBOR readers (./dev fuzz).
ferne_fuzzer(fuzz_cbor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cbor.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzTargets.cpp
  DEPS PlatformCoding)
ferne_fuzzer(fuzz_json
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_json.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzTargets.cpp
  DEPS PlatformCoding)
