# The credentials and device-grant dialogs under tmux in the throw-away root,
# against the scripted HTTPS server with the certificates of the probe's
# archive.
target_link_libraries(linux_install.test_account_dialogs PRIVATE e2e_support)
add_dependencies(linux_install.test_account_dialogs register_probe)
target_compile_definitions(linux_install.test_account_dialogs PRIVATE
  REGISTER_PROBE="$<TARGET_FILE:register_probe>"
  STAND_IN_DIR="${PROJECT_SOURCE_DIR}/sample_agent/MorvantideAgent"
  HTTP_PEERS_DIR="${PROJECT_SOURCE_DIR}/tests/enterprise/common/http"
  ACCOUNT_CERTS="${CMAKE_CURRENT_BINARY_DIR}/account_certs")
