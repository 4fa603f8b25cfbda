# The RPM method through the recording runner; its capture files go to a scratch directory.
target_link_libraries(linux_install.test_install_method_rpm PRIVATE e2e_support)

# The real rpm inside the throw-away root, over fixture packages with scriptlets.
set(_rpm_method_dir ${CMAKE_CURRENT_BINARY_DIR}/rpm_method_fixtures)
set(_rpm_method_rpms)
foreach(_p IN ITEMS "rpmfix-good|0" "rpmfix-failpre|1" "rpmfix-slowpost|2" "rpmfix-daemonpost|3")
  string(REPLACE "|" ";" _f "${_p}")
  list(GET _f 0 _name)
  list(GET _f 1 _kind)
  # The spec file fixes version, release and architecture itself.
  dornick_rpm(_file SPEC ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/rpm_method.spec DIR ${_rpm_method_dir}
    WORK ${_rpm_method_dir}/work/${_name} NAME ${_name} VERSION 1.0 RELEASE 1 ARCH noarch
    SUMMARY "RPM method fixture" BUILDHOST fixture.build
    DEFINES "script_kind ${_kind}")
  list(APPEND _rpm_method_rpms ${_file})
endforeach()
add_custom_target(rpm_method_fixtures DEPENDS ${_rpm_method_rpms})
add_executable(rpm_method_probe ${CMAKE_CURRENT_SOURCE_DIR}/rpm_method_probe.cpp)
target_link_libraries(rpm_method_probe PRIVATE linux_install)
target_link_libraries(linux_install.test_install_method_rpm_e2e PRIVATE e2e_support)
add_dependencies(linux_install.test_install_method_rpm_e2e rpm_method_probe rpm_method_fixtures)
target_compile_definitions(linux_install.test_install_method_rpm_e2e PRIVATE
  RPM_METHOD_PROBE="$<TARGET_FILE:rpm_method_probe>" RPM_FIXTURE_DIR="${_rpm_method_dir}")
