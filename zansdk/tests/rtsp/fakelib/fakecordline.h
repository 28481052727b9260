// Controls of the stand-in client library the loader tests load by name.
#pragma once

extern "C" {
struct FakeCordlineCounts {
    int init;
    int fini;
    int setLocalIP;
    int create;
    int destroy;
    int setLog;
};
using FakeCordlineGetCountsFn = void (*)(FakeCordlineCounts* out);
// The next session numbers Corvak_CreateSessionEx hands out (first value),
// and the library error Corvak_GetLastErrorByTls reports.
using FakeCordlineSetFn = void (*)(int value);
// FakeCordline_HoldInit(1) keeps Corvak_InitLib from returning until
// FakeCordline_HoldInit(0); FakeCordline_InInit tells whether a call waits there.
using FakeCordlineGetFn = int (*)();
}
