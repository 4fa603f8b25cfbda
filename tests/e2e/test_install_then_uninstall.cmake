# The shipped install of the sample agent, then its installed uninstall
# script, in one throw-away root.
add_dependencies(e2e.test_install_then_uninstall dornick pellhaus)
target_compile_definitions(e2e.test_install_then_uninstall PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins")
