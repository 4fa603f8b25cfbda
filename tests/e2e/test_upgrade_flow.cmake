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
  set(_payload_files)
  if(_payload)
    file(GLOB_RECURSE _payload_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sample_agent/${_payload}/*)
  endif()
  dornick_rpm(_file SPEC ${PROJECT_SOURCE_DIR}/sample_agent/package.spec DIR ${_old_dir} WORK ${_old_dir}/work/${_name}
    NAME ${_name} VERSION ${_version} RELEASE 1 ARCH x86_64 SUMMARY "Older ${_name}"
    BUILDHOST upgrade-fixture.build
    DEFINES "payload_dir ${PROJECT_SOURCE_DIR}/sample_agent/${_payload}"
    DEPENDS ${_payload_files})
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
