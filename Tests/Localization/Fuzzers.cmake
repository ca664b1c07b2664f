# libFuzzer program for the string table reader (./dev fuzz).
ferne_fuzzer(fuzz_strings_table
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_strings_table.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.cpp
  DEPS Localization PlatformFoundation)
target_compile_definitions(fuzz_strings_table PRIVATE LOCALIZATION_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures")
