# Dialogs on the real newt screen under tmux: the dialog probe, and the entry
# probe (test_dornick_entry.cmake) paused once its text interface is up.
add_executable(dialog_probe ${CMAKE_CURRENT_SOURCE_DIR}/dialog_probe.cpp)
target_link_libraries(dialog_probe PRIVATE linux_install system_text_libraries)
add_dependencies(e2e.test_newt_screen dialog_probe dornick_entry_probe)
target_compile_definitions(e2e.test_newt_screen PRIVATE
  DIALOG_PROBE="$<TARGET_FILE:dialog_probe>"
  DORNICK_ENTRY_PROBE="$<TARGET_FILE:dornick_entry_probe>")
