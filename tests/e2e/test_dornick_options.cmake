# dornick's options: the program itself and the entry probe (test_dornick_entry.cmake).
add_dependencies(e2e.test_dornick_options dornick dornick_entry_probe)
target_compile_definitions(e2e.test_dornick_options PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  DORNICK_ENTRY_PROBE="$<TARGET_FILE:dornick_entry_probe>")
