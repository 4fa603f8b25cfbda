# Bad input to the shipped dornick: the program, the package container whose
# copies make the bad bundles, and the stand-ins of an install run.
add_dependencies(e2e.test_bad_input dornick pellhaus)
target_compile_definitions(e2e.test_bad_input PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins")
