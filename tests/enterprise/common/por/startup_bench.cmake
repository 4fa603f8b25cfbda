# Start-up cost of the property-object library: dornick's entry, ended by a
# test-only step hook at the first step, with the library linked whole and
# without it. scripts/bench.sh runs the driver (por_startup_bench).
foreach(variant with without)
  add_executable(por_startup_probe_${variant} ${CMAKE_CURRENT_SOURCE_DIR}/startup_probe.cpp)
  target_link_libraries(por_startup_probe_${variant} PRIVATE linux_install)
  dornick_embed_resources(por_startup_probe_${variant})
endforeach()
dornick_link_startup_libraries(por_startup_probe_with)

add_executable(bench_por_startup ${CMAKE_CURRENT_SOURCE_DIR}/bench_por_startup.cpp)
add_dependencies(bench_por_startup por_startup_probe_with por_startup_probe_without)
target_compile_definitions(bench_por_startup PRIVATE
  PROBE_WITH="$<TARGET_FILE:por_startup_probe_with>"
  PROBE_WITHOUT="$<TARGET_FILE:por_startup_probe_without>")
set_target_properties(bench_por_startup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/por-bench)
