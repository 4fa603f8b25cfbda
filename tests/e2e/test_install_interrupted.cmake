# The shipped install killed at each step, then its uninstaller or a rerun;
# two installs started together. instant_sleep cuts the fixed waits short.
add_dependencies(e2e.test_install_interrupted dornick pellhaus instant_sleep)
target_compile_definitions(e2e.test_install_interrupted PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
  INSTANT_SLEEP="$<TARGET_FILE:instant_sleep>"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins")
# A command that holds until the installer has ended: the moment a test stops
# the installer while it waits for a child.
add_executable(hold_until_installer_ends ${CMAKE_CURRENT_SOURCE_DIR}/hold_until_installer_ends.cpp)
add_dependencies(e2e.test_install_interrupted hold_until_installer_ends)
target_compile_definitions(e2e.test_install_interrupted PRIVATE
  HOLD_UNTIL_INSTALLER_ENDS="$<TARGET_FILE:hold_until_installer_ends>")
