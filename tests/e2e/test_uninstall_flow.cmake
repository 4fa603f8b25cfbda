# The uninstall flow over a staged installation of the sample agent: dornick,
# a probe that runs the flow as dornick's entry does (also on the newt screen),
# and the sample agent's RPMs.
add_executable(uninstall_probe ${CMAKE_CURRENT_SOURCE_DIR}/uninstall_probe.cpp)
target_link_libraries(uninstall_probe PRIVATE linux_install system_text_libraries)
dornick_link_startup_libraries(uninstall_probe)
dornick_embed_resources(uninstall_probe)
add_dependencies(e2e.test_uninstall_flow uninstall_probe dornick sample_agent)
target_compile_definitions(e2e.test_uninstall_flow PRIVATE
  UNINSTALL_PROGRAM="$<TARGET_FILE:uninstall_probe>"
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  SAMPLE_AGENT_DIR="${SAMPLE_AGENT_DIR}"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins")
