# The component selection dialog on the real newt screen under tmux.
add_executable(feature_dialog_probe ${CMAKE_CURRENT_SOURCE_DIR}/feature_dialog_probe.cpp)
target_link_libraries(feature_dialog_probe PRIVATE linux_install system_text_libraries)
add_dependencies(e2e.test_feature_dialog feature_dialog_probe)
target_compile_definitions(e2e.test_feature_dialog PRIVATE FEATURE_DIALOG_PROBE="$<TARGET_FILE:feature_dialog_probe>")
