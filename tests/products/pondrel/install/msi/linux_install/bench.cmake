# The bundle check's benchmark (scripts/bench.sh), not a test.
add_executable(bench_bundle_check ${CMAKE_CURRENT_SOURCE_DIR}/bench_bundle_check.cpp)
target_link_libraries(bench_bundle_check PRIVATE linux_install)
set_target_properties(bench_bundle_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench_bundle_check)
