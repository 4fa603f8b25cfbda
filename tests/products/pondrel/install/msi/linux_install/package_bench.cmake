# The package benchmarks (scripts/bench.sh runs every program in <build>/bench),
# not tests: the master list loading generated bundles beside unzip, and the
# rpm queries of the sample packages beside one rpm -qp over all of them.
add_executable(bench_package_load ${CMAKE_CURRENT_SOURCE_DIR}/bench_package_load.cpp)
target_link_libraries(bench_package_load PRIVATE linux_install ZLIB::ZLIB)
target_compile_definitions(bench_package_load PRIVATE BENCH_SCRATCH_DIR="${PROJECT_BINARY_DIR}/bench-scratch/package_load")
add_executable(bench_package_queries ${CMAKE_CURRENT_SOURCE_DIR}/bench_package_queries.cpp)
target_link_libraries(bench_package_queries PRIVATE linux_install)
target_compile_definitions(bench_package_queries PRIVATE SAMPLE_AGENT_DIR="${SAMPLE_AGENT_DIR}")
add_dependencies(bench_package_queries sample_agent)
set_target_properties(bench_package_load bench_package_queries PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
