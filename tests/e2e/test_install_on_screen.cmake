# The shipped dornick's interactive install on the real newt screen under
# tmux: Cancel on its first two screens, and a feature chosen without the
# agent it requires.
add_dependencies(e2e.test_install_on_screen dornick pellhaus)
target_compile_definitions(e2e.test_install_on_screen PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins")
