# The zip-open functions and localized lookups live in core/common but belong
# to the resource library, above the zip reader.
target_link_libraries(core_common.test_zipopen PRIVATE core_resource)
