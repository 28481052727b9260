// State record of the scripted helper library (fakelib.cpp).
#pragma once

#include <cstdint>

// Record handed to the registered output callback; MORVEX_InputData fills it with the caller's
// bytes and length, and always with type 2.
struct FakeOutput {
    uint8_t* data;
    uint32_t len;
    uint32_t type;
};
using FakeOutputCallBack = void (*)(FakeOutput* out, void* user);
using FakeDecCallBack = void (*)(int32_t port, char* buf, int32_t size, void* info, int32_t r1, int32_t r2);

struct FakeLibState {
    // software player
    int32_t getPortResult = 1;
    int32_t nextPort = 0;
    int getPortCalls = 0;
    int freePortCalls = 0;
    int32_t lastFreedPort = -1;
    uint32_t libError = 7;
    int32_t specialData = 0;
    int getDisplayBufCalls = 0;
    FakeDecCallBack decCallBack = nullptr;
    // stream conversion
    int32_t registerResult = 0;
    FakeOutputCallBack outputCallBack = nullptr;
    void* outputUser = nullptr;
    int stopCalls = 0;
    int releaseCalls = 0;
    // QoS
    int initCalls = 0;
    int finiCalls = 0;
    // Returned as-is by varn_qos_client_create, so a test can choose between a client index and a
    // failure.
    int32_t qosCreateResult = 3;
    int32_t qosResult = -2;
};

using FakeLibStateFn = FakeLibState* (*)();
