# The RPM method through the recording runner; its capture files go to a scratch directory.
target_link_libraries(linux_install.test_install_method_rpm PRIVATE e2e_support)

# The real rpm inside the throw-away root, over fixture packages with scriptlets.
set(_rpm_method_dir ${CMAKE_CURRENT_BINARY_DIR}/rpm_method_fixtures)
set(_rpm_method_rpms)
foreach(_p IN ITEMS "rpmfix-good|0" "rpmfix-failpre|1" "rpmfix-slowpost|2")
  string(REPLACE "|" ";" _f "${_p}")
  list(GET _f 0 _name)
  list(GET _f 1 _kind)
  set(_file ${_rpm_method_dir}/${_name}-1.0-1.noarch.rpm)
  set(_w ${_rpm_method_dir}/work/${_name})
  add_custom_command(
    OUTPUT ${_file}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_w}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_w}/top ${_w}/tmp ${_w}/db
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1767225600 HOME=${_w}
            ${RPMBUILD} -bb --quiet
            --dbpath ${_w}/db
            --define "_topdir ${_w}/top"
            --define "_tmppath ${_w}/tmp"
            --define "_rpmdir ${_rpm_method_dir}"
            --define "_build_name_fmt %{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm"
            --define "_buildhost fixture.build"
            --define "pkg_name ${_name}"
            --define "script_kind ${_kind}"
            ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/rpm_method.spec
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/rpm_method.spec
    COMMENT "Building RPM method fixture ${_name}"
    VERBATIM)
  list(APPEND _rpm_method_rpms ${_file})
endforeach()
add_custom_target(rpm_method_fixtures DEPENDS ${_rpm_method_rpms})
add_executable(rpm_method_probe ${CMAKE_CURRENT_SOURCE_DIR}/rpm_method_probe.cpp)
target_link_libraries(rpm_method_probe PRIVATE linux_install)
target_link_libraries(linux_install.test_install_method_rpm_e2e PRIVATE e2e_support)
add_dependencies(linux_install.test_install_method_rpm_e2e rpm_method_probe rpm_method_fixtures)
target_compile_definitions(linux_install.test_install_method_rpm_e2e PRIVATE
  RPM_METHOD_PROBE="$<TARGET_FILE:rpm_method_probe>" RPM_FIXTURE_DIR="${_rpm_method_dir}")
