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
