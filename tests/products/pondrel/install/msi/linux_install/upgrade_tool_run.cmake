add_executable(upgrade_run_probe ${CMAKE_CURRENT_SOURCE_DIR}/upgrade_run_probe.cpp)
target_link_libraries(upgrade_run_probe PRIVATE linux_install)
dornick_embed_resources(upgrade_run_probe)
target_link_libraries(linux_install.test_upgrade_tool_run PRIVATE e2e_support)
add_dependencies(linux_install.test_upgrade_tool_run upgrade_run_probe)
target_compile_definitions(linux_install.test_upgrade_tool_run PRIVATE
  UPGRADE_RUN_PROBE="$<TARGET_FILE:upgrade_run_probe>"
  STAND_IN_DIR="${PROJECT_SOURCE_DIR}/sample_agent/MorvantideAgent")
