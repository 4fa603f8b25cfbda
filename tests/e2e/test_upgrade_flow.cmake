# The upgrade run of the shipped dornick (pellhaus the bundle) over an older
# installation: the older agent's packages are built here from the sample
# agent's own spec file, at the older version; the crontab stand-in of the
# crontab clean-up tests stands in for /usr/bin/crontab.
set(_old_dir ${CMAKE_CURRENT_BINARY_DIR}/upgrade_fixtures)
# name|version|payload folder below sample_agent/ (empty: none)
set(_old_packages
  "MorvantideAgent|12.0.8000|MorvantideAgent"
  "ZorvaniESXSupport|12.0.8000|")
set(_old_rpms)
foreach(_p IN LISTS _old_packages)
  string(REPLACE "|" ";" _f "${_p}")
  list(GET _f 0 _name)
  list(GET _f 1 _version)
  list(GET _f 2 _payload)
  set(_file ${_old_dir}/${_name}-${_version}-1.x86_64.rpm)
  set(_w ${_old_dir}/work/${_name})
  set(_payload_files)
  if(_payload)
    file(GLOB_RECURSE _payload_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sample_agent/${_payload}/*)
  endif()
  add_custom_command(
    OUTPUT ${_file}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_w}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_w}/top ${_w}/tmp ${_w}/db
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1767225600 HOME=${_w}
            ${RPMBUILD} -bb --quiet
            --dbpath ${_w}/db
            --define "_topdir ${_w}/top"
            --define "_tmppath ${_w}/tmp"
            --define "_rpmdir ${_old_dir}"
            --define "_build_name_fmt %{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm"
            --define "_buildhost upgrade-fixture.build"
            --define "pkg_name ${_name}"
            --define "pkg_version ${_version}"
            --define "pkg_release 1"
            --define "pkg_arch x86_64"
            --define "pkg_summary Older ${_name}"
            --define "payload_dir ${PROJECT_SOURCE_DIR}/sample_agent/${_payload}"
            --define "file_list ${_w}/files.list"
            ${PROJECT_SOURCE_DIR}/sample_agent/package.spec
    DEPENDS ${PROJECT_SOURCE_DIR}/sample_agent/package.spec ${_payload_files}
    COMMENT "Building older package ${_name}-${_version}"
    VERBATIM)
  list(APPEND _old_rpms ${_file})
endforeach()
add_custom_target(upgrade_fixtures DEPENDS ${_old_rpms})

add_dependencies(e2e.test_upgrade_flow dornick pellhaus sample_agent upgrade_fixtures)
target_compile_definitions(e2e.test_upgrade_flow PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
  SAMPLE_AGENT_DIR="${SAMPLE_AGENT_DIR}"
  OLD_PACKAGES_DIR="${_old_dir}"
  CRONTAB_STAND_IN="${PROJECT_SOURCE_DIR}/tests/products/pondrel/install/msi/linux_install/stand_ins/crontab"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins")
