# The uninstall flow over a staged installation of the sample agent: dornick,
# a probe that runs the flow as dornick's entry does (also on the newt screen),
# and the sample agent's RPMs.
add_executable(uninstall_probe ${CMAKE_CURRENT_SOURCE_DIR}/uninstall_probe.cpp)
target_link_libraries(uninstall_probe PRIVATE linux_install system_text_libraries)
dornick_link_startup_libraries(uninstall_probe)
dornick_embed_resources(uninstall_probe)
add_dependencies(e2e.test_uninstall_flow uninstall_probe dornick pellhaus sample_agent)
target_compile_definitions(e2e.test_uninstall_flow PRIVATE
  UNINSTALL_PROGRAM="$<TARGET_FILE:uninstall_probe>"
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
  SAMPLE_AGENT_DIR="${SAMPLE_AGENT_DIR}"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins")

# Tiny packages named after the other components that decide which services
# the flow stops (the sample agent's package recipe, no payload of their own).
set(_component_dir ${CMAKE_CURRENT_BINARY_DIR}/uninstall_components)
set(_component_rpms)
foreach(_name ZorvaniAgentLinux StorageServer)
  dornick_rpm(_rpm SPEC ${PROJECT_SOURCE_DIR}/sample_agent/package.spec DIR ${_component_dir}
    WORK ${_component_dir}/work/${_name} NAME ${_name} VERSION 1.0 RELEASE 1 ARCH noarch
    SUMMARY "Component fixture ${_name}" BUILDHOST fixture.build
    DEFINES "payload_dir ${_component_dir}/work/${_name}/none")
  list(APPEND _component_rpms ${_rpm})
endforeach()
add_custom_target(uninstall_component_rpms DEPENDS ${_component_rpms})
add_dependencies(e2e.test_uninstall_flow uninstall_component_rpms)
target_compile_definitions(e2e.test_uninstall_flow PRIVATE COMPONENT_RPM_DIR="${_component_dir}")
