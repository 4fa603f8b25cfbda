# The OAuth2 server is played by the HTTP tests' scripted server.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
target_link_libraries(registration_rest_api.test_device_grant PRIVATE PkgConfig::JSONCPP)
target_compile_definitions(registration_rest_api.test_device_grant
                           PRIVATE HTTP_PEERS_DIR="${PROJECT_SOURCE_DIR}/tests/enterprise/common/http"
                           HTTP_PEERS_SCRATCH="${DORNICK_HTTP_PEERS_SCRATCH}")
