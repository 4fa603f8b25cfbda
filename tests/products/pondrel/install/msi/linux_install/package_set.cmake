# Feature sets over the fixture RPMs of package_fixtures.cmake.
add_dependencies(linux_install.test_package_set package_fixture_zip)
target_compile_definitions(linux_install.test_package_set PRIVATE
  FIXTURE_AGENT_RPM="${CMAKE_CURRENT_BINARY_DIR}/package_fixtures/fixture-agent-1.2.3-4.noarch.rpm"
  FIXTURE_PLAIN_RPM="${CMAKE_CURRENT_BINARY_DIR}/package_fixtures/fixture-plain-0.1-1.noarch.rpm")
