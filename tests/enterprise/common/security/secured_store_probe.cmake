# The store on a full file system runs a probe inside the throw-away root.
add_executable(secured_store_probe ${CMAKE_CURRENT_SOURCE_DIR}/secured_store_probe.cpp)
target_link_libraries(secured_store_probe PRIVATE enterprise_security)
if(TARGET enterprise_security.test_secured_store)
  target_link_libraries(enterprise_security.test_secured_store PRIVATE e2e_support)
  add_dependencies(enterprise_security.test_secured_store secured_store_probe)
  target_compile_definitions(enterprise_security.test_secured_store PRIVATE
    SECURED_STORE_PROBE="$<TARGET_FILE:secured_store_probe>")
endif()
