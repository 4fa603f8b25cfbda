# OpenRegistryRoot writes below /etc and the home directory: its cases run a
# probe inside the throw-away root.
add_executable(registry_probe ${CMAKE_CURRENT_SOURCE_DIR}/registry_probe.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/registry_access_cases.cpp)
target_link_libraries(registry_probe PRIVATE core_registry)
target_link_libraries(core_registry.test_registry_paths PRIVATE e2e_support)
add_dependencies(core_registry.test_registry_paths registry_probe)
target_compile_definitions(core_registry.test_registry_paths PRIVATE
  REGISTRY_PROBE="$<TARGET_FILE:registry_probe>")
