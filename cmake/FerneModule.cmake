# Helpers that keep each module's CMakeLists.txt to a few lines.

set(FERNE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# Adds every direct child folder of DIR that has a CMakeLists.txt, in name order.
function(ferne_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# ferne_thread_safety_check(Target [SOURCES a.cpp ...])
# With FERNE_THREAD_SAFETY (the `threadsafety` preset, clang), compiles Target's sources (or the
# SOURCES given, when only those carry annotations) once more under -Wthread-safety
# -Werror=thread-safety, as part of target `thread-safety`. Only those files are compiled, not the
# libraries Target links, so that the check stays quick.
function(ferne_thread_safety_check name)
  if(NOT FERNE_THREAD_SAFETY)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    get_target_property(A_SOURCES ${name} SOURCES)
  endif()
  add_library(${name}ThreadSafety OBJECT EXCLUDE_FROM_ALL ${A_SOURCES})
  target_include_directories(${name}ThreadSafety PRIVATE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name}ThreadSafety PRIVATE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  target_compile_options(${name}ThreadSafety PRIVATE ${FERNE_WARNINGS} -Wthread-safety -Werror=thread-safety)
  add_dependencies(thread-safety ${name}ThreadSafety)
endfunction()

# ferne_library(Name SOURCES a.cpp b.cpp DEPS Other::Lib ...)
# A static library; DEPS are public link dependencies.
function(ferne_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    target_compile_options(${name} PRIVATE ${FERNE_WARNINGS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# ferne_executable(name SOURCES main.cpp DEPS ...)
function(ferne_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_compile_options(${name} PRIVATE ${FERNE_WARNINGS})
endfunction()

# ferne_test(Name SOURCES x_test.cpp DEPS ... [LABELS tsan integration] [RUNNER script args...])
# One GoogleTest executable, registered with CTest as one test. With RUNNER, CTest runs
# `script args... <executable> --gtest_brief=1`, and a runner's exit status 77 marks the test skipped.
function(ferne_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS;RUNNER" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock FerneTestMain)
  target_compile_options(${name} PRIVATE ${FERNE_WARNINGS})
  if(A_RUNNER)
    add_test(NAME ${name} COMMAND ${A_RUNNER} $<TARGET_FILE:${name}> --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
endfunction()

# ferne_benchmark(name SOURCES x_bench.cpp DEPS ...)
function(ferne_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  target_compile_options(${name} PRIVATE ${FERNE_WARNINGS})
endfunction()

# ferne_fuzzer(fuzz_name SOURCES x.cpp DEPS ...), called from Tests/<Area>/Fuzzers.cmake when
# FERNE_FUZZ is on: a libFuzzer program in <build>/Tests/<Area>/, built by the target fuzzers.
function(ferne_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_compile_options(${name} PRIVATE ${FERNE_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  file(RELATIVE_PATH area ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${area})
  add_dependencies(fuzzers ${name})
endfunction()
