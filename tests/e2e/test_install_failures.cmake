# Installs that fail half way (full disk, rpm failures, a failed reinstall)
# and the program started through PATH; instant_sleep cuts the fixed waits
# short.
add_dependencies(e2e.test_install_failures dornick pellhaus instant_sleep)
target_compile_definitions(e2e.test_install_failures PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
  INSTANT_SLEEP="$<TARGET_FILE:instant_sleep>"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins")
