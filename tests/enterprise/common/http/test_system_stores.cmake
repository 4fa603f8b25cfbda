# The system CA store and the registry settings are read inside the
# throw-away root, through a probe.
add_executable(http_probe ${CMAKE_CURRENT_SOURCE_DIR}/http_probe.cpp)
target_link_libraries(http_probe PRIVATE enterprise_http)
if(TARGET enterprise_http.test_system_stores)
  target_link_libraries(enterprise_http.test_system_stores PRIVATE e2e_support)
  add_dependencies(enterprise_http.test_system_stores http_probe)
  target_compile_definitions(enterprise_http.test_system_stores PRIVATE HTTP_PROBE="$<TARGET_FILE:http_probe>")
endif()
