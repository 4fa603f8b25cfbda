# Shell commands live in core/linex, inside core_foundation; their tests sit
# in tests/core/linex.
dornick_test(core_linex.test_create_process
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/../linex/test_create_process.cpp
  LIBS core_foundation)

# `make bench` runs every program in build/bench.
add_executable(bench_run_process ${CMAKE_CURRENT_SOURCE_DIR}/../linex/bench_create_process.cpp)
target_link_libraries(bench_run_process PRIVATE core_foundation)
set_target_properties(bench_run_process PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
