/* A library for the resource probe to load: its symbol shows that it was. */
int probe_marker(void) { return 42; }
