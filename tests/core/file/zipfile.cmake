# The zip reader's fuzz target over whole archives.
dornick_fuzz(fuzz_zipfile SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_zipfile.cpp LIBS core_file
             CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_zipfile)

# `make bench` runs every program in build/bench.
add_executable(bench_zipfile ${CMAKE_CURRENT_SOURCE_DIR}/bench_zipfile.cpp)
target_link_libraries(bench_zipfile PRIVATE core_file)
set_target_properties(bench_zipfile PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
add_executable(bench_zip_lookup ${CMAKE_CURRENT_SOURCE_DIR}/bench_zip_lookup.cpp)
target_link_libraries(bench_zip_lookup PRIVATE core_file)
set_target_properties(bench_zip_lookup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)

# The floor bench_zipfile compares with: zlib straight from a memory map. It
# sits in bench/peers, which `make bench` does not run by itself.
find_package(ZLIB REQUIRED)
add_executable(zip_limit ${CMAKE_CURRENT_SOURCE_DIR}/zip_limit.c)
target_link_libraries(zip_limit PRIVATE ZLIB::ZLIB)
set_target_properties(zip_limit PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench/peers)
add_dependencies(bench_zipfile zip_limit)
