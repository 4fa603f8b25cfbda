# Fixture "uninstall" programs live in scratch directories of e2e_support.
target_link_libraries(linux_install.test_installed_product PRIVATE e2e_support)
