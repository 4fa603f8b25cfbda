# The start-up benchmark, not a test: scripts/bench.sh runs it inside the
# throw-away root, since dornick changes the machine as it starts.
add_executable(bench_startup ${CMAKE_CURRENT_SOURCE_DIR}/bench_startup.cpp)
add_dependencies(bench_startup dornick icu_only)
target_compile_definitions(bench_startup PRIVATE DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
                           ICU_ONLY_PROGRAM="$<TARGET_FILE:icu_only>")
set_target_properties(bench_startup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/startup-bench)
