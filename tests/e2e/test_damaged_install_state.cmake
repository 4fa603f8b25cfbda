# A whole install whose uninstall record or private package database was
# damaged afterwards; instant_sleep cuts the fixed waits short.
add_dependencies(e2e.test_damaged_install_state dornick pellhaus instant_sleep)
target_compile_definitions(e2e.test_damaged_install_state PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
  INSTANT_SLEEP="$<TARGET_FILE:instant_sleep>"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins")
