# The shipped dornick over the sample agent (pellhaus): its final report, exit
# status and secrets, with the system tools' stand-ins of tests/e2e/standins;
# instant_sleep runs it with its fixed waits cut short.
add_executable(instant_sleep ${CMAKE_CURRENT_SOURCE_DIR}/instant_sleep.cpp)
add_dependencies(e2e.test_install_report dornick pellhaus instant_sleep)
target_compile_definitions(e2e.test_install_report PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
  INSTANT_SLEEP="$<TARGET_FILE:instant_sleep>"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins")
