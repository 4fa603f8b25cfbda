# The CA bundle the build ships as "cert_bundle.pem", and the project's own.
target_compile_definitions(linux_install.test_cert_bundle
                           PRIVATE SHIPPED_CA_BUNDLE="${DORNICK_REGISTRATION_CA_BUNDLE}"
                                   PROJECT_CA_BUNDLE="${PROJECT_SOURCE_DIR}/resources/archive/cert_bundle.pem"
                                   LOCAL_CA_DIR="/usr/local/share/ca-certificates")
