# dornick's entry: the program itself and a probe with the test-only step hook.
add_executable(dornick_entry_probe ${CMAKE_CURRENT_SOURCE_DIR}/dornick_entry_probe.cpp)
target_link_libraries(dornick_entry_probe PRIVATE linux_install)
dornick_link_startup_libraries(dornick_entry_probe)
dornick_embed_resources(dornick_entry_probe)
add_dependencies(e2e.test_dornick_entry dornick dornick_entry_probe)
target_compile_definitions(e2e.test_dornick_entry PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  DORNICK_SYMBOLS="$<TARGET_FILE:dornick>${DORNICK_SYMBOLS_SUFFIX}"
  DORNICK_ENTRY_PROBE="$<TARGET_FILE:dornick_entry_probe>")
