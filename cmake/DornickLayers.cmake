# What the layer checks need from the configuration (cmake/layers.txt holds
# the layers themselves; scripts/check-layers checks them).
#
#   dornick-targets.txt      every target: name, type, declaring folder
#                            (relative to the project root), for the graph check
#   dornick_shared_check     with DORNICK_SHARED_CHECK: each library of the
#                            source folders linked once more as a shared object
#                            with -Wl,--no-undefined against only the libraries
#                            it declares, so a call into a library it does not
#                            declare fails to link
#
# dornick_finish_configuration() runs both, and writes the fuzz manifest
# (fuzz-targets.txt: program, work corpus, seed corpus, one target a line),
# once every folder has been read.

option(DORNICK_SHARED_CHECK "Link every library as a shared object with -Wl,--no-undefined (target dornick_shared_check)" OFF)

function(_dornick_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _dornick_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The libraries of the source folders: what the layers consist of.
function(_dornick_is_layer_library target out)
  get_target_property(type ${target} TYPE)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  if(type STREQUAL "STATIC_LIBRARY" AND NOT rel STREQUAL "" AND NOT rel MATCHES "^(tests|tools|container|sample_agent)(/|$)")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(_dornick_shared_check targets)
  set(libraries)
  foreach(t IN LISTS targets)
    _dornick_is_layer_library(${t} is)
    if(is)
      list(APPEND libraries ${t})
    endif()
  endforeach()
  set(empty ${PROJECT_BINARY_DIR}/shared_check/empty.cpp)
  file(WRITE ${empty} "// The library's code comes whole from its archive.\n")
  set(checks)
  foreach(lib IN LISTS libraries)
    add_library(${lib}.shared SHARED ${empty})
    set_target_properties(${lib}.shared PROPERTIES OUTPUT_NAME ${lib}
                          LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/shared_check)
    add_dependencies(${lib}.shared ${lib})
    # The archive by its file, not its target: the target would bring along
    # everything its dependencies link, and hide an undeclared call.
    target_link_options(${lib}.shared PRIVATE -Wl,--no-undefined
                        -Wl,--whole-archive $<TARGET_FILE:${lib}> -Wl,--no-whole-archive)
    set_property(TARGET ${lib}.shared APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${lib}>)
    get_target_property(declared ${lib} LINK_LIBRARIES)
    foreach(d IN LISTS declared)
      if(d IN_LIST libraries)
        target_link_libraries(${lib}.shared PRIVATE ${d}.shared)
      elseif(d)
        target_link_libraries(${lib}.shared PRIVATE ${d})
      endif()
    endforeach()
    list(APPEND checks ${lib}.shared)
  endforeach()
  add_custom_target(dornick_shared_check DEPENDS ${checks})
endfunction()

function(dornick_finish_configuration)
  _dornick_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(lines)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    string(APPEND lines "${t}\t${type}\t${rel}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/dornick-targets.txt.new "${lines}")
  file(COPY_FILE ${PROJECT_BINARY_DIR}/dornick-targets.txt.new ${PROJECT_BINARY_DIR}/dornick-targets.txt ONLY_IF_DIFFERENT)
  file(REMOVE ${PROJECT_BINARY_DIR}/dornick-targets.txt.new)
  if(DORNICK_SHARED_CHECK)
    _dornick_shared_check("${targets}")
  endif()

  get_property(fuzz GLOBAL PROPERTY DORNICK_FUZZ_TARGETS)
  set(manifest)
  foreach(f IN LISTS fuzz)
    string(REPLACE "|" ";" parts "${f}")
    list(GET parts 0 name)
    list(GET parts 1 corpus)
    get_target_property(bin ${name} BINARY_DIR)
    string(APPEND manifest "$<TARGET_FILE:${name}>\t${bin}/${name}.corpus\t${corpus}\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets.txt CONTENT "${manifest}")
endfunction()
