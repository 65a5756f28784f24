// A shared library that loads but exports no plug-in entry function.
extern "C" __attribute__((visibility("default"))) int notAPlugin() { return 42; }
