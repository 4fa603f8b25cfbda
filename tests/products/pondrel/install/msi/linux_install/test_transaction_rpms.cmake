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
  set(_file ${_tx_dir}/${_name}-1.0-1.noarch.rpm)
  set(_w ${_tx_dir}/work/${_name})
  add_custom_command(
    OUTPUT ${_file}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_w}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_w}/top ${_w}/tmp ${_w}/db
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1767225600 HOME=${_w}
            ${RPMBUILD} -bb --quiet
            --dbpath ${_w}/db
            --define "_topdir ${_w}/top"
            --define "_tmppath ${_w}/tmp"
            --define "_rpmdir ${_tx_dir}"
            --define "_build_name_fmt %{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm"
            --define "_buildhost fixture.build"
            --define "pkg_name ${_name}"
            --define "pkg_requires ${_requires}"
            ${_tx_spec}
    DEPENDS ${_tx_spec}
    COMMENT "Building transaction fixture ${_name}"
    VERBATIM)
  list(APPEND _tx_rpms ${_file})
endforeach()
add_custom_target(transaction_fixture_rpms DEPENDS ${_tx_rpms})
add_dependencies(linux_install.test_transaction_rpms transaction_fixture_rpms)
target_compile_definitions(linux_install.test_transaction_rpms PRIVATE TX_FIXTURE_DIR="${_tx_dir}")
