# Feature registry entries applied to real key files inside the throw-away root.
add_executable(registry_entry_probe ${CMAKE_CURRENT_SOURCE_DIR}/registry_entry_probe.cpp)
target_link_libraries(registry_entry_probe PRIVATE linux_install)
target_link_libraries(linux_install.test_registry_entry PRIVATE e2e_support)
add_dependencies(linux_install.test_registry_entry registry_entry_probe)
target_compile_definitions(linux_install.test_registry_entry PRIVATE
  REGISTRY_ENTRY_PROBE="$<TARGET_FILE:registry_entry_probe>")
