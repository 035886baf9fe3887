/* A library for the loader tests: one plain symbol, one that exists only
   with a leading underscore. */
int vt_probe_answer(void) { return 42; }
int _vt_probe_hidden(void) { return 7; }
