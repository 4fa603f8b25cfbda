# The YUM question on the real newt screen under tmux.
add_executable(install_question_probe ${CMAKE_CURRENT_SOURCE_DIR}/install_question_probe.cpp)
find_library(INSTALL_QUESTION_NEWT newt REQUIRED)
target_link_libraries(install_question_probe PRIVATE linux_install system_text_libraries ${INSTALL_QUESTION_NEWT})
add_dependencies(e2e.test_install_question install_question_probe)
target_compile_definitions(e2e.test_install_question PRIVATE
  INSTALL_QUESTION_PROBE="$<TARGET_FILE:install_question_probe>")
