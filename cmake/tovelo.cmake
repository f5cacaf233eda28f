# Helpers shared by the components' build files.
#
# Each component globs its own sources, so modules can be added without touching the build files:
#   <component>/<module>/*.cpp   -> the component's library (files named *_test.cpp are never globbed here)
#   <component>/tests/*.cpp      -> the component's one test executable
#   <component>/bench/*.cpp      -> one benchmark program each
#   <component>/fuzz/*.cpp       -> one libFuzzer target each (TOVELO_FUZZ only)

function(tovelo_module_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "/(tests|bench|fuzz|tools)/")
  list(FILTER srcs EXCLUDE REGEX "_(macos|windows)\\.cpp$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# tovelo_component_tests(<name> <label> LIBS ...)
function(tovelo_component_tests name label)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${label}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# tovelo_component_benchmarks(<prefix> LIBS ...)
function(tovelo_component_benchmarks prefix)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  if(NOT TOVELO_BENCHMARKS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp")
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(bench_${prefix}_${stem} ${src})
    target_link_libraries(bench_${prefix}_${stem} PRIVATE ${B_LIBS} benchmark::benchmark)
  endforeach()
endfunction()

# tovelo_component_fuzzers(<prefix> LIBS ...)
function(tovelo_component_fuzzers prefix)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  if(NOT TOVELO_FUZZ)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp")
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(fuzz_${prefix}_${stem} ${src})
    target_compile_options(fuzz_${prefix}_${stem} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${prefix}_${stem} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${prefix}_${stem} PRIVATE ${F_LIBS})
  endforeach()
endfunction()
