add_executable(services_probe ${CMAKE_CURRENT_SOURCE_DIR}/services_probe.cpp)
target_link_libraries(services_probe PRIVATE linux_install)
target_link_libraries(linux_install.test_services PRIVATE e2e_support)
add_dependencies(linux_install.test_services services_probe sample_agent)
target_compile_definitions(linux_install.test_services PRIVATE
  SERVICES_PROBE="$<TARGET_FILE:services_probe>"
  SAMPLE_AGENT_DIR="${SAMPLE_AGENT_DIR}"
  SYSTEMCTL_STAND_IN="${PROJECT_SOURCE_DIR}/tests/e2e/stand_ins/systemctl")
