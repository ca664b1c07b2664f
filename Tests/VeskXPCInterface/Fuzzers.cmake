# libFuzzer program for a session's incoming stream: frames, payloads and the broker's messages
# (./dev fuzz).
ferne_fuzzer(fuzz_xpc_messages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_xpc_messages.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzTargets.cpp
  DEPS VeskXPCInterface)
