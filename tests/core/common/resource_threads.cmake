# The localized lookups belong to the resource library.
target_link_libraries(core_common.test_resource_threads PRIVATE core_resource)
