// A stand-in helper library for the dependent-library loader tests.
extern "C" __attribute__((visibility("default"))) int zglobal_helper_marker()
{
    return 0x5A17;
}
