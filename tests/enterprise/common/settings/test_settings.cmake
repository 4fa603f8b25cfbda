# The registry accessor reads below /etc: its cases run a probe inside the
# throw-away root.
add_executable(settings_probe ${CMAKE_CURRENT_SOURCE_DIR}/settings_probe.cpp)
target_link_libraries(settings_probe PRIVATE enterprise_settings)
target_link_libraries(enterprise_settings.test_settings PRIVATE e2e_support)
add_dependencies(enterprise_settings.test_settings settings_probe)
target_compile_definitions(enterprise_settings.test_settings PRIVATE SETTINGS_PROBE="$<TARGET_FILE:settings_probe>")
