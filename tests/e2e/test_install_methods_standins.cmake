# Required-package installs against the package tools' stand-ins.
add_executable(install_method_probe ${CMAKE_CURRENT_SOURCE_DIR}/install_method_probe.cpp)
target_link_libraries(install_method_probe PRIVATE linux_install)
dornick_link_startup_libraries(install_method_probe)
dornick_embed_resources(install_method_probe)
add_dependencies(e2e.test_install_methods_standins install_method_probe)
target_compile_definitions(e2e.test_install_methods_standins PRIVATE
  INSTALL_METHOD_PROBE="$<TARGET_FILE:install_method_probe>"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins")
