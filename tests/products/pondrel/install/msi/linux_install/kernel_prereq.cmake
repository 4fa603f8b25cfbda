add_executable(kernel_prereq_probe ${CMAKE_CURRENT_SOURCE_DIR}/kernel_prereq_probe.cpp)
target_link_libraries(kernel_prereq_probe PRIVATE linux_install)
target_link_libraries(linux_install.test_kernel_prerequisites PRIVATE e2e_support)
add_dependencies(linux_install.test_kernel_prerequisites kernel_prereq_probe)
target_compile_definitions(linux_install.test_kernel_prerequisites PRIVATE
  KERNEL_PROBE_PATH="$<TARGET_FILE:kernel_prereq_probe>")

# Two packages owning the test release's modules directory, for the real rpm.
set(_owner_dir ${CMAKE_CURRENT_BINARY_DIR}/module_owner_fixtures)
set(_owner_rpms)
foreach(_name fixa fixb)
  dornick_rpm(_file SPEC ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/module_owner.spec DIR ${_owner_dir}
    WORK ${_owner_dir}/work/${_name} NAME ${_name} VERSION 1.0 RELEASE 1 ARCH noarch
    SUMMARY "Modules directory owner fixture" BUILDHOST fixture.build
    DEFINES "kernel_release 5.14.0-70.test.x86_64")
  list(APPEND _owner_rpms ${_file})
endforeach()
add_custom_target(module_owner_fixtures DEPENDS ${_owner_rpms})
add_dependencies(linux_install.test_kernel_prerequisites module_owner_fixtures)
target_compile_definitions(linux_install.test_kernel_prerequisites PRIVATE OWNER_FIXTURE_DIR="${_owner_dir}")
