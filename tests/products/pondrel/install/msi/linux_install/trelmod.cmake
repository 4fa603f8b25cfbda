# Kernel-module tests: the password hash is checked with the openssl command.
target_link_libraries(linux_install.test_trelmod_parts PRIVATE e2e_support)
