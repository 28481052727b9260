// CConfigureHandle: the GUI-side controller of the configuration module. It
// posts the requests for channel names, decoder outputs and screen division
// and turns their replies into signals for the pages. Replies and the
// device-login hook run on the dispatcher thread, so the pages receive the
// signals through queued connections.
//
// Buffers of configuration reads and writes never cross threads by address:
// a request carries the token of a copy the registry keeps. A write's bytes
// are copied when it is posted. A read's bytes come back into the caller's
// buffer on the controller's own (GUI) thread: for 268 before
// updateDigiChTourCfg is emitted, for 262 when the remote-configuration host
// calls TakeDevConfig after its reply.
#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

struct CMD_MSG;

class CConfigureHandle : public QObject {
    Q_OBJECT
public:
    // Created on first use; lives until ReleaseInstance.
    static CConfigureHandle* GetInstance();
    static void ReleaseInstance();

    void RefreshChannelName(int32_t devId);
    void GetScreenDivision(int32_t decoderId);
    void LinkWall(int32_t sourceDevId, int sourceChannel, int32_t decoderId, int decoderChannel);
    void SetScreenDivision(int32_t decoderId, int kind, int window);
    // 268 and 269 on a decoder's 214,660-byte channel configuration; a
    // negative channel reads all. The read's buffer must stay valid until
    // updateDigiChTourCfg, or be given up with ForgetBuffer. Each answers a
    // token of its own (above 0) that its signal brings back, so a caller
    // can tell the answer of what it asks now from one it no longer wants.
    int GetDigiChTour(int32_t decoderId, int decoderChannel, void* buffer);
    int SetDigiChTour(int32_t decoderId, int decoderChannel, const void* buffer);
    // 262 and 263 for the remote-configuration host; `size` is the size of
    // the caller's buffer. Both answer the request's sequence number, or -1
    // when nothing was posted (no room for the copy).
    int GetDevConfig(int32_t devId, int channel, int type, void* buffer, int size, int extra);
    int SetDevConfig(int32_t devId, int channel, int type, const void* buffer, int size, int extra);
    // After the reply to the read `seqNo`: copies what the module read into
    // `buffer` (nothing when it is null, e.g. after a failed read) and frees
    // the copy. -1 when there is no such read or it has not been answered.
    int TakeDevConfig(int seqNo, void* buffer, int size);
    // A caller that goes away before its read is answered: its bytes are
    // never written.
    void ForgetBuffer(const void* buffer);
    void LoginDevice(int32_t devId);
    // Posts 271 for the device, then emits sig_deviceLogined.
    void OnDeviceLogined(int32_t devId);
    int OnReply(const CMD_MSG& request, const CMD_MSG& reply);

signals:
    void sig_deviceLogined(long devId);
    void updateCfgInfo();
    // `token`: what GetDigiChTour or SetDigiChTour answered for the request.
    void updateDigiChTourCfg(bool ok, int token);
    void digiChTourSeted(bool ok, int token);
    void linkWallResponse(bool ok);
    void refreshDecodeScreenDiv(ulong decoderId);
    void sig_RefreshChannelName(long devId);

private:
    CConfigureHandle() = default;
    // Copies a 268 answer into the waiting buffer and tells the pages; on
    // the controller's thread.
    void FinishDigiChTour(int bufferToken, int token, bool ok);
    int NextTourToken();

    struct PendingRead {
        void* buffer = nullptr;
        size_t size = 0;
        int channel = -1;  // the one record the reply may change; -1 all
    };
    std::mutex m_lock;
    std::map<int, PendingRead> m_tourReads;  // by buffer token
    std::map<int, int> m_configReads;        // sequence number -> buffer token
    int m_tourToken = 0;
};
