// A shared library that carries the program's version block, for the tests
// that read the block of a loaded module by its name.
extern "C" int kyx_version_test_module() { return 1; }
