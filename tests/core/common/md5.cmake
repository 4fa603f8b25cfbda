# MD5 speed beside md5sum over the same 1 GiB file; `make bench` runs every
# program in build/bench.
add_executable(bench_md5 ${CMAKE_CURRENT_SOURCE_DIR}/bench_md5.cpp)
target_link_libraries(bench_md5 PRIVATE core_foundation)
set_target_properties(bench_md5 PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
