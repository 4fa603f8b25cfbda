# The device poller runs against the HTTP tests' scripted server.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
target_link_libraries(linux_install.test_oauth2_helpers PRIVATE PkgConfig::JSONCPP)
target_compile_definitions(linux_install.test_oauth2_helpers
                           PRIVATE HTTP_PEERS_DIR="${PROJECT_SOURCE_DIR}/tests/enterprise/common/http"
                           HTTP_PEERS_SCRATCH="${DORNICK_HTTP_PEERS_SCRATCH}")
