# `make bench` runs every program in build/bench.
add_executable(bench_run_process ${CMAKE_CURRENT_LIST_DIR}/bench_create_process.cpp)
target_link_libraries(bench_run_process PRIVATE core_foundation)
set_target_properties(bench_run_process PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
