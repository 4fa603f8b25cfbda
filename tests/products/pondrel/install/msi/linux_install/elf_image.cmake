# The program copy of dornick itself, run inside the throw-away root.
target_link_libraries(linux_install.test_elf_image PRIVATE e2e_support)
add_dependencies(linux_install.test_elf_image dornick)
target_compile_definitions(linux_install.test_elf_image PRIVATE DORNICK_PROGRAM="$<TARGET_FILE:dornick>")
dornick_fuzz(fuzz_elf_image SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_elf_image.cpp LIBS linux_install
             CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/elf_image)
# The copy's benchmark (scripts/bench.sh runs everything in <build>/bench).
add_executable(bench_elf_copy ${CMAKE_CURRENT_SOURCE_DIR}/bench_elf_copy.cpp)
target_link_libraries(bench_elf_copy PRIVATE linux_install)
add_dependencies(bench_elf_copy dornick)
target_compile_definitions(bench_elf_copy PRIVATE DORNICK_PROGRAM="$<TARGET_FILE:dornick>")
set_target_properties(bench_elf_copy PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
