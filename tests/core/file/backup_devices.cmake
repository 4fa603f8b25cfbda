# Device nodes are made by a probe run as root inside the throw-away root.
add_executable(backup_device_probe ${CMAKE_CURRENT_SOURCE_DIR}/backup_device_probe.cpp)
target_link_libraries(backup_device_probe PRIVATE core_file)
target_link_libraries(core_file.test_backup_devices PRIVATE e2e_support)
add_dependencies(core_file.test_backup_devices backup_device_probe)
target_compile_definitions(core_file.test_backup_devices PRIVATE
  BACKUP_DEVICE_PROBE="$<TARGET_FILE:backup_device_probe>")
