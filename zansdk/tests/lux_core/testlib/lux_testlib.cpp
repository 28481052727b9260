// A tiny library for the dynamic-loading tests.
extern "C" __attribute__((visibility("default"))) int lux_test_answer()
{
    return 42;
}
