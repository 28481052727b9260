// A quality-of-service client per stream through the QoS library, which is
// loaded at run time and bound by name. The session hands every received
// packet to its client and gets the stream back through the raw-data
// callback. A negative library result r becomes the SDK error 700 + r.
#pragma once

#include <cstdint>

// The first five words of the client parameter record the sessions fill:
// their packet callback, their context, 8, 10 and 0.
using QosPacketCallBack = void (*)(int32_t index, const uint8_t* data, uint32_t len, void* context);
struct QOS_CLIENT_PARAM {
    QosPacketCallBack packetCallBack;
    void* context;
    uint32_t reorderDepth;
    uint32_t resendLimit;
    uint32_t reserved;
};

using QosRawDataCallBack = void (*)(int32_t index, uint8_t* data, uint32_t len, void* user);

inline constexpr uint32_t kQosErrorBase = 700;

class CQosOperate {
public:
    CQosOperate() = default;
    ~CQosOperate() = default;

    // 1 when the library is loaded and initialised (or was already), else 0.
    // Counted.
    static int LoadQosLib();
    // Counted release; the last one finalises and frees the library. Always 1.
    static int UnloadQosLib();
    // Loads held now (for diagnostics and tests).
    static int LoadCount();

    // The client index, or -1 (error 699).
    static int Create(const QOS_CLIENT_PARAM* param);
    static int Destroy(int index);
    static int SetQosMode(int index, int mode);
    static int AddPacket(int index, const uint8_t* packet, uint32_t len);
    static int SetCbForRawData(int index, QosRawDataCallBack callback, void* user);
    static int GetQosInfo(int index, void* info);

    int32_t m_index = -1;
};
static_assert(sizeof(CQosOperate) == 4, "CQosOperate holds only the client index");
