// The live preview module (module id 0): one session per live stream of a
// channel. A session opens its own links to the device (private protocol on
// TCP, UDP or multicast, or RTSP), watches them from a command thread of its
// own, keeps the private link alive with 0x30006, reconnects by itself and
// hands every received block to the application's raw and standard
// callbacks. Local display (a software player), recording to a file and
// capture of pictures hang off the same session.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "TcpFrameReassembler.h"
#include "ZANSDK.h"
#include "baseengine/BaseEngine.h"
#include "baseengine/SessionUsers.h"
#include "link/CommandInterface.h"
#include "lux.h"
#include "mempool/MemoryPool.h"

class IPlayerInterface;
class CStreamConvert;
struct PUSH_PREVIEW_REQUEST;
struct STREAM_CONVERT_OUTPUT;

inline constexpr int kPreviewModuleId = 0;
inline constexpr int kMaxPreviewSessions = 512;
// Re-framing buffer of a push-mode device's framed RTP over its connection.
inline constexpr uint32_t kPushTcpBuffer = 512 * 1024;

// Transports of a preview (bits 0-30 of the link mode).
enum : uint32_t {
    PRT_TCP = 0,
    PRT_UDP = 1,
    PRT_MCAST = 2,
    PRT_RTP = 3,
    PRT_RTSP_MAX = 8,
};
inline constexpr uint32_t kPreviewSubStreamBit = 0x80000000u;

// Stream request commands and the keep-alive of the stream link.
inline constexpr uint32_t kCmdPreviewBase = 0x30000;
inline constexpr uint32_t kCmdPreviewKeepAlive = 0x30006;
inline constexpr uint32_t kCmdPushPreview = 0x111273;
inline constexpr uint32_t kCmdRtspPortQuery = 0x20C04;
inline constexpr uint32_t kPreviewHeaderLength = 40;
inline constexpr uint32_t kPreviewReplySize = 512;
// The watched link reports silence after this long.
inline constexpr int kPreviewWatchTimeoutMs = 10000;
// How long a command waits for the one before it on the same session: one
// send, bounded by the link's limit, with room to spare.
inline constexpr std::chrono::milliseconds kPreviewTurnWait{2 * kPreviewWatchTimeoutMs};inline constexpr uint32_t kPreviewThreadStack = 0x40000;
inline constexpr char kDefaultMulticastGroup[] = "234.5.6.7";

// The preview request kept in a session.
struct PREVIEW_PARA {
    int32_t userId;
    int32_t channel;
    int32_t blocked;
    int32_t decoderKind;           // 0 software player, 1 decode card (no start sets 1)
    uint8_t reserved1[4];
    uint32_t previewMode;
    uint32_t streamType;           // 0 main, 1 sub, 2..5 further streams
    struct {
        uint32_t window;           // 0: no local display
        uint32_t fields[5];
    } display;
    char mcastIPv4[16];
    char mcastIPv6[128];
    uint8_t reserved2[4];
    ZXR_REAL_DATA_CALLBACK realData;
    void* realDataUser;
    ZXR_REAL_DATA_CALLBACK realData2;
    void* realData2User;
    ZXR_STD_DATA_CALLBACK stdData;
    void* stdDataUser;
    uint8_t reserved3[4];
    uint8_t pushCommand;
};
// Holds pointers: 256 bytes on 64-bit, 232 with 4-byte pointers.
static_assert(sizeof(PREVIEW_PARA) == (sizeof(void*) == 8 ? 256 : 232), "PREVIEW_PARA layout");

// Fills a request from the arguments of ZAN_RealPlay. 0, or -1 with error 17
// for a null parameter or a negative channel.
int FillPreviewPara(int32_t userId, const ZXR_PREVIEW_PARAM* param, ZXR_REAL_DATA_CALLBACK callback, void* user,
                    int32_t blocked, PREVIEW_PARA* out);

// Port of the device's data link for modes 1 to 3 (16-bit arithmetic).
uint16_t GetDataLinkPort(uint32_t mode, uint16_t base, uint32_t offset, int32_t channel, uint32_t streamType);
// The RTSP port by the rules of the 0x20C04 reply (60 bytes), for the login
// address text `loginAddr`. Mode 8 uses the HTTP ports.
uint16_t RtspPortFromReply(const uint8_t reply[60], const char* loginAddr, uint32_t mode);
// The RTSP URL of a channel and stream type; `ipv6` puts the host in brackets.
int BuildRtspUrl(char* out, size_t size, const char* host, bool ipv6, uint16_t port, int32_t channel,
                 uint32_t streamType);
// Whether the device's words put this stream on RTSP.
bool StreamUsesRtsp(uint32_t streamType, uint32_t protocol, uint8_t flag3);
// Data type a standard callback gets for an RTP packet.
uint32_t StdDataTypeOf(const uint8_t* packet, uint32_t length);

// Longest path the recording and capture operations accept.
inline constexpr size_t kPreviewMaxPath = 256;
// Display buffers of a new player unless the application set another count.
inline constexpr uint32_t kPreviewDefaultDisplayBuf = 15;
// Stream converter target of the raw callbacks of an RTSP session.
inline constexpr uint32_t kDeliveryConvertFormat = 2;
// Record format code of a record type: 0 -> 1, 2 -> 5, others -> 2.
uint32_t RecordFormatOf(uint32_t recordType);
// Device byte of a picture-effect level (0..10; above 10 gives 255) and the
// level of a device byte (the largest of 1..10 whose value is not above it).
uint8_t VideoEffectByteOf(uint32_t level);
uint32_t VideoEffectLevelOf(uint8_t value);
// The six fields of a packed picture time (year, month, day, hour, minute, second).
void UnpackPictureTime(uint32_t value, uint32_t out[6]);

class CNetPreviewSession : public CBaseSession<CNetPreviewSession> {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CNetPreviewSession();
    ~CNetPreviewSession() override;
    CNetPreviewSession(const CNetPreviewSession&) = delete;
    CNetPreviewSession& operator=(const CNetPreviewSession&) = delete;

    int GetUserID() override { return m_PreviewPara.userId; }
    // Refuses new commands, then stops the session.
    int Stop() override
    {
        m_users.Close();
        return SessionStop();
    }
    int Fini() override { return 0; }

    int Start(int index, const PREVIEW_PARA* para);
    int SessionStop();
    // A preview the device opened towards the client (PushPreview.cpp).
    int Preview3GStart(int index, const PUSH_PREVIEW_REQUEST* request);
    int SetRealDataCallBack(ZXR_REAL_DATA_CALLBACK callback, void* user);
    int SetStandardDataCallBack(ZXR_STD_DATA_CALLBACK callback, void* user);
    int GetUserIdAndChannel(int* user, int* channel);
    int SendCommand(uint32_t command, char* body, uint32_t length);
    // A command runs inside the session, outside the slot's lock, in its
    // turn (see the engine).
    bool Enter() { return m_users.Enter(); }
    void Leave() { m_users.Leave(); }
    bool TakeTurn(std::chrono::milliseconds wait) { return m_users.TakeTurn(wait); }
    void GiveTurn() { m_users.GiveTurn(); }

    // Local display, sound and capture (PreviewDisplay.cpp).
    // On the user's link, for the session's user and channel.
    static int GetVideoEffect(int user, int channel, uint32_t* bright, uint32_t* contrast, uint32_t* saturation,
                              uint32_t* hue);
    static int SetVideoEffect(int user, int channel, uint32_t bright, uint32_t contrast, uint32_t saturation,
                              uint32_t hue);
    int GetOsdTime(uint32_t out[6]);
    int RealPlayPause();
    int RealPlayRestart(uint32_t window);
    int SetPlayerBufNumber(uint32_t count);
    int ThrowBFrame(uint32_t count);
    int OpenSound();
    int OpenSoundShare();
    int CloseSound();
    int CloseSoundShare();
    int Volume(uint16_t volume);
    int GetRealPlayerIndex(int* port);
    int RegisterDrawFun(ZXR_DRAW_CALLBACK callback, void* user);
    int CapturePicture(const char* path);
    int CapturePictureToFile(const char* path);
    bool HasPlayer() const { return m_pPlayer.load(std::memory_order_acquire) != nullptr; }

    // Recording (PreviewRecord.cpp).
    int SaveRealData(uint32_t recordType, const char* path);
    // `byCaller` false: a session stop, which sets no error when nothing records.
    int StopRecord(bool byCaller = true);

    // The session playing on a player port, or null.
    static CNetPreviewSession* SessionByPlayerPort(int port);

    uint32_t PreviewMode() const { return m_PreviewPara.previewMode; }
    bool IsRtsp() const { return m_bRtsp.load() != 0; }
    uint16_t RtspPort() const { return m_rtspPort; }
    uint32_t PortOffset() const { return m_portOffset; }
    uint32_t MaxTimeoutCount() const { return m_maxTimeoutCount.load(); }

    // The receive handler of both links.
    static int OnLinkData(void* user, char* data, uint32_t length, uint32_t error);

private:
    int SoundOperation(bool shared, int (IPlayerInterface::*op)());
    static uint32_t CommandThreadEntry(void* self);
    void CommandThread();
    int MainPreview();
    int LinkToDvr();
    int SecLinkToDvr();
    static const char* DeviceMulticastGroup(int user, ZXR_NET_CFG_V2* net);
    int BuildRequestBody(char* body, uint32_t size, uint32_t* length);
    int QueryRtspPort();
    int StoreStreamHeader(const CommandRecvParam& recv);
    int DeliverHeader();
    void DeliverStreamData(char* data, uint32_t length, uint32_t type);
    int ReconnectPreview();
    // Stops both links and frees them once no command can hold them.
    void CloseLinks();
    void SendException(uint32_t type);
    uint32_t RequestCommand() const;
    bool Stopping() const { return m_bStopping.load(std::memory_order_acquire) != 0; }

    // Device-opened sessions (PushPreview.cpp).
    int PushLinkToDvr();
    bool PushDelivery(char* data, uint32_t length, uint32_t type);
    void ProcTcpData(const char* data, uint32_t length);
    void DeliverStandardData(char* data, uint32_t length, uint32_t type);
    void ReleasePushState();
    int PushSecLinkToDvr();
    void DeliverRaw(char* data, uint32_t length, uint32_t type);
    int CreatePreviewQos();
    void DeleteQosConvert();
    static void OnQosFeedback(int32_t index, const uint8_t* data, uint32_t length, void* context);
    static void OnQosOutput(int32_t index, uint8_t* data, uint32_t length, void* user);
    static int OnSharedUdpData(void* user, char* data, uint32_t length, uint32_t error);

    // Player of the local display (PreviewDisplay.cpp).
    int CreatePreviewPlayer();
    void StopPreviewPlayer();
    int InputDataToPlayer(const char* data, uint32_t length);
    int InputHeaderToPlayer();
    static void OnPreviewDisplayFrame(char* buffer, int32_t size, int32_t width, int32_t height, int32_t stamp,
                                      int32_t type, void* user);
    static void OnPreviewDraw(int32_t port, void* dc, void* user);

    // Recording and the stream converters (PreviewRecord.cpp).
    void WriteRecordData(const char* data, uint32_t length);
    int OpenRecord();
    int CreateStreamConvert();
    void DeleteStreamConvert();
    void FeedDeliveryConvert(const char* data, uint32_t length);
    static void BraxelDataCallBack(STREAM_CONVERT_OUTPUT* output, void* user);

    std::atomic<int> m_cmdLinkId{-1};
    std::atomic<int> m_nSessionIndex{-1};
    PREVIEW_PARA m_PreviewPara = {};
    std::atomic<int> m_bRtsp{0};
    uint16_t m_rtspPort = 0;
    std::atomic<int> m_dataLinkId{-1};
    uint32_t m_portOffset = 0;
    LUX_THREAD_T m_commandThread = nullptr;
    LUX_SEM_T m_semExitThread = nullptr;
    std::atomic<uint32_t> m_recvTimeoutCount{0};
    std::atomic<uint32_t> m_maxTimeoutCount{6};
    std::atomic<int> m_bNoReconnect{0};
    std::atomic<int> m_bStopping{0};
    SessionUsers m_users;
    uint8_t m_privateHeader[100] = {};
    std::atomic<uint32_t> m_nHeadLen{0};
    uint8_t m_stdHeader[100] = {};
    std::atomic<uint32_t> m_nStdHeadLen{0};
    std::atomic<int> m_bReconnecting{0};
    std::atomic<int> m_linkCounted{0};
    // Device-opened session: the connection it handed over, its stream kind
    // (4: framed RTP) and the reassembly buffer of that kind over TCP.
    std::atomic<int> m_push{0};
    int m_listenSocket = -1;
    uint32_t m_streamKind = 0;
    // Re-framing of a push-mode device's framed RTP (its stream kind 4).
    CTcpFrameReassembler m_tcpFrames{kPushTcpBuffer};
    // Device-opened UDP stream: the device's port, the key of its packets,
    // whether it shares one UDP link with the other such sessions (and opens
    // it), and its QoS client.
    uint16_t m_pushUdpPort = 0;
    uint32_t m_key = 0;
    uint8_t m_qosFlag = 0;
    bool m_sharedMember = false;
    bool m_sharedOpener = false;
    CLuxMutex m_qosLock;
    int m_qosIndex = -1;
    // Guards the application callbacks and the stored headers they get.
    CLuxMutex m_callbackLock;

    // Local display. The player lock serialises creation, input and stop;
    // the display callback runs on the player's thread without it (the
    // player's Stop joins that thread before the player goes).
    CLuxMutex m_playerLock;
    std::atomic<IPlayerInterface*> m_pPlayer{nullptr};
    uint32_t m_displayBufNum = 0;          // 0: the default count
    uint32_t m_throwBFrame = 0;
    bool m_hasThrowBFrame = false;
    std::atomic<ZXR_DRAW_CALLBACK> m_drawCallBack{nullptr};
    std::atomic<void*> m_drawUser{nullptr};
    // A capture waits for the next picture the player shows.
    CLuxMutex m_captureLock;
    std::atomic<int> m_captureRequest{0};
    char m_capturePath[260] = {};

    // Recording. One lock guards the file, the record converter and the
    // open request: the receive thread writes under it, and stopping closes
    // under it, so no block lands in a closed (and reused) descriptor.
    CLuxMutex m_recordLock;
    int32_t m_recordFile = -1;
    char m_recordPath[260] = {};
    bool m_recordOpenRequest = false;
    uint32_t m_recordFormat = 0;
    CStreamConvert* m_recordConvert = nullptr;

    // Converter of an RTSP stream for the raw callbacks.
    CLuxMutex m_convertLock;
    CStreamConvert* m_deliveryConvert = nullptr;
};

class CNetPreviewInterface {
public:
    virtual ~CNetPreviewInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int PreviewStart(PREVIEW_PARA* para) = 0;
    virtual int Preview3GStart(PREVIEW_PARA* para) = 0;
    virtual int PreviewStop(int handle) = 0;
    virtual int GetVideoEffect(int handle, uint32_t* bright, uint32_t* contrast, uint32_t* saturation,
                               uint32_t* hue) = 0;
    virtual int SetVideoEffect(int handle, uint32_t bright, uint32_t contrast, uint32_t saturation, uint32_t hue) = 0;
    virtual int SetRealDataCallBack(int handle, ZXR_REAL_DATA_CALLBACK callback, void* user) = 0;
    virtual int GetUserIdAndChannel(int handle, int* user, int* channel) = 0;
    virtual int SendCommand(int handle, uint32_t command, char* body, uint32_t length) = 0;
    virtual int SaveRealData(int handle, const char* path, uint32_t recordType) = 0;
    virtual int StopSaveRealData(int handle) = 0;
    virtual int GetOsdTime(int handle, void* time) = 0;
    virtual int RealPlayPause(int handle) = 0;
    virtual int RealPlayRestart(int handle, uint32_t window) = 0;
    virtual int SetPlayerBufNumber(int handle, uint32_t count) = 0;
    virtual int ThrowBFrame(int handle, uint32_t count) = 0;
    virtual int OpenSound(int handle) = 0;
    virtual int OpenSoundShare(int handle) = 0;
    virtual int CloseSound(int handle) = 0;
    virtual int CloseSoundShare(int handle) = 0;
    virtual int Volume(int handle, uint16_t volume) = 0;
    virtual int GetRealPlayerIndex(int handle, int* port) = 0;
    virtual int SetStandardDataCallBack(int handle, ZXR_STD_DATA_CALLBACK callback, void* user) = 0;
    virtual int RegisterDrawFun(int handle, ZXR_DRAW_CALLBACK callback, void* user) = 0;
    virtual int CapturePicture(int handle, const char* path) = 0;
    virtual int CapturePictureToFile(int handle, const char* path) = 0;
    virtual int DecodeCardOp0(int handle) = 0;
    virtual int DecodeCardOp1(int handle) = 0;
    virtual int DecodeCardOp2(int handle) = 0;
    virtual int DecodeCardOp3(int handle) = 0;
};

class CNetPreviewEngine final
    : public CNetPreviewInterface,
      public CBaseModule<CNetPreviewSession, kPreviewModuleId, CNetPreviewSession, kMaxPreviewSessions> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int PreviewStart(PREVIEW_PARA* para) override;
    int Preview3GStart(PREVIEW_PARA* para) override;
    // Starts (or, with the reconnect flag, restarts in place) a session on a
    // connection the device opened; *handle in: the handle to resume, out:
    // the session's handle. 0 or -1 with the last error set.
    int Preview3GStart(const PUSH_PREVIEW_REQUEST* request, int* handle);
    int PreviewStop(int handle) override;
    int GetVideoEffect(int handle, uint32_t* bright, uint32_t* contrast, uint32_t* saturation,
                       uint32_t* hue) override;
    int SetVideoEffect(int handle, uint32_t bright, uint32_t contrast, uint32_t saturation, uint32_t hue) override;
    int SetRealDataCallBack(int handle, ZXR_REAL_DATA_CALLBACK callback, void* user) override;
    int GetUserIdAndChannel(int handle, int* user, int* channel) override;
    int SendCommand(int handle, uint32_t command, char* body, uint32_t length) override;
    int SaveRealData(int handle, const char* path, uint32_t recordType) override;
    int StopSaveRealData(int handle) override;
    int GetOsdTime(int handle, void* time) override;
    int RealPlayPause(int handle) override;
    int RealPlayRestart(int handle, uint32_t window) override;
    int SetPlayerBufNumber(int handle, uint32_t count) override;
    int ThrowBFrame(int handle, uint32_t count) override;
    int OpenSound(int handle) override;
    int OpenSoundShare(int handle) override;
    int CloseSound(int handle) override;
    int CloseSoundShare(int handle) override;
    int Volume(int handle, uint16_t volume) override;
    int GetRealPlayerIndex(int handle, int* port) override;
    int SetStandardDataCallBack(int handle, ZXR_STD_DATA_CALLBACK callback, void* user) override;
    int RegisterDrawFun(int handle, ZXR_DRAW_CALLBACK callback, void* user) override;
    int CapturePicture(int handle, const char* path) override;
    int CapturePictureToFile(int handle, const char* path) override;
    // Decoder-card operations exist only for decoder kind 1, which no start sets.
    int DecodeCardOp0(int handle) override { return DecodeCard(handle, -2); }
    int DecodeCardOp1(int handle) override { return DecodeCard(handle, -2); }
    int DecodeCardOp2(int handle) override { return DecodeCard(handle, -1); }
    int DecodeCardOp3(int handle) override { return DecodeCard(handle, -2); }

private:
    static int DecodeCard(int handle, int result);
};

CNetPreviewEngine* GetNetPreviewEngine();
