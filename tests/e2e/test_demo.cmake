# The demo script runs over the package container with stand-ins for dornick.
add_dependencies(e2e.test_demo pellhaus)
target_compile_definitions(e2e.test_demo PRIVATE PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}")
