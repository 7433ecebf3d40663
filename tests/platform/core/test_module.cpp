// Exported with C linkage so lookup by plain name finds it.
extern "C" __attribute__((visibility("default"))) int qx_test_module_answer(int x) { return 40 + x; }
