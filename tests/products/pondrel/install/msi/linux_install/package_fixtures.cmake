# Fixture packages built with rpmbuild (as sample_agent/ builds its own), a
# plain zip of them with names that must and must not load, and the package
# container, for the package tests.
set(_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/package_fixtures)
set(_fixture_spec ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/fixture.spec)
# name|version|release|payload size|with relations|summary
set(_fixtures
  "fixture-agent|1.2.3|4|12345|1|Fixture agent package"
  "fixture-plain|0.1|1|100|0|Plain fixture")
set(_fixture_rpms)
foreach(_p IN LISTS _fixtures)
  string(REPLACE "|" ";" _f "${_p}")
  list(GET _f 0 _name)
  list(GET _f 1 _version)
  list(GET _f 2 _release)
  list(GET _f 3 _size)
  list(GET _f 4 _relations)
  list(GET _f 5 _summary)
  dornick_rpm(_file SPEC ${_fixture_spec} DIR ${_fixture_dir} WORK ${_fixture_dir}/work/${_name}
    NAME ${_name} VERSION ${_version} RELEASE ${_release} ARCH noarch SUMMARY "${_summary}"
    BUILDHOST fixture.build DEFINES "pkg_size ${_size}" "with_relations ${_relations}")
  list(APPEND _fixture_rpms ${_file})
endforeach()
list(GET _fixture_rpms 0 _agent_rpm)
list(GET _fixture_rpms 1 _plain_rpm)
# Texts that a query's output format must carry unchanged (fixtures/odd.spec).
dornick_rpm(_odd_rpm SPEC ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/odd.spec DIR ${_fixture_dir}
  WORK ${_fixture_dir}/work/fixture-odd NAME fixture-odd VERSION 2 RELEASE 1 ARCH noarch SUMMARY unused
  BUILDHOST fixture.build)

# Archive order: the agent, a text file, "a.rpm", names that do not load
# (".rpm", "A.RPM", an entry below a folder), then "z.rpm".
# A prebuilt-kernel list with CR LF line ends.
file(WRITE ${_fixture_dir}/kernels.lst "3.10.0-1160.el7.x86_64\r\n4.18.0-80.el8.x86_64\r\n")
set(_fixture_zip ${_fixture_dir}/fixtures.zip)
dornick_zip_archive(package_fixture_zip OUTPUT ${_fixture_zip}
  ENTRIES "fixture-agent-1.2.3-4.noarch.rpm=${_agent_rpm}"
          "notes.txt=${_fixture_spec}"
          "a.rpm=${_plain_rpm}"
          ".rpm=${_plain_rpm}"
          "A.RPM=${_plain_rpm}"
          "sub/c.rpm=${_plain_rpm}"
          "z.rpm=${_plain_rpm}"
          "trelmod26_modules.lst=${_fixture_dir}/kernels.lst"
  DEPENDS ${_fixture_rpms} ${_odd_rpm})

foreach(_t linux_install.test_package_rpm linux_install.test_package_list linux_install.test_prebuilt_kernels)
  if(TARGET ${_t})
    add_dependencies(${_t} package_fixture_zip pellhaus sample_agent)
    target_compile_definitions(${_t} PRIVATE
      FIXTURE_AGENT_RPM="${_agent_rpm}"
      FIXTURE_PLAIN_RPM="${_plain_rpm}"
      FIXTURE_ODD_RPM="${_odd_rpm}"
      SAMPLE_AGENT_DIR="${SAMPLE_AGENT_DIR}"
      FIXTURE_ZIP="${_fixture_zip}"
      PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
      INSTALL_XML="${PROJECT_SOURCE_DIR}/resources/archive/install.xml")
  endif()
endforeach()
