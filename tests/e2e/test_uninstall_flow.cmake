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

# Tiny packages named after the other components that decide which services
# the flow stops (the sample agent's package recipe, no payload of their own).
set(_component_dir ${CMAKE_CURRENT_BINARY_DIR}/uninstall_components)
set(_component_rpms)
foreach(_name ZorvaniAgentLinux StorageServer)
  set(_w ${_component_dir}/work/${_name})
  set(_file ${_component_dir}/${_name}-1.0-1.noarch.rpm)
  add_custom_command(
    OUTPUT ${_file}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_w}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_w}/top ${_w}/tmp ${_w}/db
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1767225600 HOME=${_w}
            ${RPMBUILD} -bb --quiet
            --dbpath ${_w}/db
            --define "_topdir ${_w}/top"
            --define "_tmppath ${_w}/tmp"
            --define "_rpmdir ${_component_dir}"
            --define "_build_name_fmt %{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm"
            --define "_buildhost fixture.build"
            --define "pkg_name ${_name}"
            --define "pkg_version 1.0"
            --define "pkg_release 1"
            --define "pkg_arch noarch"
            --define "pkg_summary Component fixture ${_name}"
            --define "payload_dir ${_w}/none"
            --define "file_list ${_w}/files.list"
            ${PROJECT_SOURCE_DIR}/sample_agent/package.spec
    DEPENDS ${PROJECT_SOURCE_DIR}/sample_agent/package.spec
    COMMENT "Building component fixture ${_name}"
    VERBATIM)
  list(APPEND _component_rpms ${_file})
endforeach()
add_custom_target(uninstall_component_rpms DEPENDS ${_component_rpms})
add_dependencies(e2e.test_uninstall_flow uninstall_component_rpms)
target_compile_definitions(e2e.test_uninstall_flow PRIVATE COMPONENT_RPM_DIR="${_component_dir}")
