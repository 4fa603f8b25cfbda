# The isolation test installs a sample agent package inside the throw-away root.
add_dependencies(e2e.test_throwaway_root sample_agent)
target_compile_definitions(e2e.test_throwaway_root PRIVATE SAMPLE_AGENT_DIR="${SAMPLE_AGENT_DIR}")
