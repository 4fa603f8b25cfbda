# Fixture packages whose requirements name each other, the shell's own
# capabilities and missing libraries, built with rpmbuild.
set(_tx_dir ${CMAKE_CURRENT_BINARY_DIR}/transaction_fixtures)
set(_tx_spec ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/requires.spec)
# name|requirements
set(_tx_fixtures
  "tx-app|tx-lib, xrpmlib-probe, libq.so.1"
  "tx-lib|/bin/sh"
  "tx-one|tx-two"
  "tx-two|tx-one")
set(_tx_rpms)
foreach(_p IN LISTS _tx_fixtures)
  string(REPLACE "|" ";" _f "${_p}")
  list(GET _f 0 _name)
  list(GET _f 1 _requires)
  dornick_rpm(_file SPEC ${_tx_spec} DIR ${_tx_dir} WORK ${_tx_dir}/work/${_name}
    NAME ${_name} VERSION 1.0 RELEASE 1 ARCH noarch SUMMARY "Transaction fixture ${_name}"
    BUILDHOST fixture.build DEFINES "pkg_requires ${_requires}")
  list(APPEND _tx_rpms ${_file})
endforeach()
add_custom_target(transaction_fixture_rpms DEPENDS ${_tx_rpms})
add_dependencies(linux_install.test_transaction_rpms transaction_fixture_rpms)
target_compile_definitions(linux_install.test_transaction_rpms PRIVATE TX_FIXTURE_DIR="${_tx_dir}")
