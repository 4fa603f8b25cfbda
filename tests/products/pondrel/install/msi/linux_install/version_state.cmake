# The crontab clean-up inside the throw-away root, against the crontab stand-in.
add_executable(crontab_probe ${CMAKE_CURRENT_SOURCE_DIR}/crontab_probe.cpp)
target_link_libraries(crontab_probe PRIVATE linux_install)
target_link_libraries(linux_install.test_crontab_cleanup PRIVATE e2e_support)
add_dependencies(linux_install.test_crontab_cleanup crontab_probe)
target_compile_definitions(linux_install.test_crontab_cleanup PRIVATE
  CRONTAB_PROBE="$<TARGET_FILE:crontab_probe>"
  CRONTAB_STAND_IN="${CMAKE_CURRENT_SOURCE_DIR}/stand_ins/crontab")
