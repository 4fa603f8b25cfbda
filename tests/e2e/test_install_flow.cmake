# The install run of the shipped dornick over the sample agent (pellhaus),
# with the system tools' stand-ins of tests/e2e/standins.
add_dependencies(e2e.test_install_flow dornick pellhaus)
target_compile_definitions(e2e.test_install_flow PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins")
