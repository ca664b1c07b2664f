# libFuzzer program for the highlight markdown reader and the run coding (./dev fuzz).
ferne_fuzzer(fuzz_highlight_markdown
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_highlight_markdown.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.cpp
  DEPS ViewToolbelt)
