// A remote playback session: start, the link to the device, the stream
// packets, the command thread and the player (see NetVOD.h). The control
// operations are in NetVODControl.cpp.
#include "vod/NetVOD.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "config/FieldConvert.h"
#include "link/CommandTable.h"
#include "login/CommandWithUser.h"
#include "login/Logonoff.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "player/PlayerInterface.h"
#include "ByteOrder.h"

// Runs one remote playback session against a device: VODStart or StartListenVOD records the
// request, and Begin opens the command link, creates the player for file playback and starts the
// command thread. Stream units arrive on the link's receive callback, RecvDataCallBack, and go
// through OnPacket to the save file, the player and up to two data callbacks. A receive error, a
// bad unit or too many timeouts marks the session broken and posts m_semStop. The command thread
// sends keep-alives, repositions when m_semPos is posted, and on the stop signal stops the link
// and reports an abnormal end. The player's display and draw callbacks reach the session through
// its user pointer or a table indexed by player port.
ZAN_IMPLEMENT_POOL_ALLOC(CNetVODSession, 4, 512)

using namespace vodwire;

namespace {

// Errors are kept in the global control, so each failing path sets the code before it returns -1.
void SetError(uint32_t code) { GetGlobalCtrl()->SetLastError(code); }

// Reads the global last error; it stays 0 if the control reports none.
uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

// Milliseconds from the steady clock, which never goes back, so the differences taken for
// keep-alives cannot go negative.
uint64_t SteadyNow()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Hooks installed by the set functions below; null means the built-in clock or the soft-decode
// player is used.
std::atomic<VODClock> g_clock{nullptr};
std::atomic<VODPlayerCreate> g_playerCreate{nullptr};
std::atomic<VODPlayerDestroy> g_playerDestroy{nullptr};

// Sessions by the port of their player: the player's draw callback carries
// only the port.
std::atomic<CNetVODSession*> g_portSessionMap[512];

// The installed factory wins; without one, the soft-decode player is created.
IPlayerInterface* NewPlayer()
{
    VODPlayerCreate create = g_playerCreate.load();
    return create != nullptr ? create() : CreateSoftDecodePlayer();
}

// A player must go back through the destroy hook when one is installed, so SetVODPlayerFactory
// installs both hooks in one call.
void DeletePlayer(IPlayerInterface* player)
{
    VODPlayerDestroy destroy = g_playerDestroy.load();
    if (destroy != nullptr)
        destroy(player);
    else
        DestroySoftDecodePlayer(player);
}

// The end mark of the player's input: no data with the length -1.
constexpr uint32_t kEndOfInput = 0xFFFFFFFFu;
// The value the player's remaining-data query reports when nothing is left; WaitDataEnd also uses
// it when the player has gone.
constexpr uint32_t kNoDataRemaining = 0xFFFFFFFFu;

} // namespace

// Passing null restores the steady clock.
void SetVODClock(VODClock clock) { g_clock.store(clock); }

// Session time in milliseconds, used by the command thread to space keep-alives.
uint64_t VODNow()
{
    VODClock clock = g_clock.load();
    return clock != nullptr ? clock() : SteadyNow();
}

void SetVODPlayerFactory(VODPlayerCreate create, VODPlayerDestroy destroy)
{
    g_playerCreate.store(create);
    g_playerDestroy.store(destroy);
}

// Writes the request body for a start record into out and returns its length, or -1 for a short
// buffer or an unknown kind.
int BuildVODRequest(const VOD_START_PARAM& p, uint8_t* out, uint32_t size)
{
    // The buffer must hold the largest body; the memset below clears all of it, so any field not
    // written goes out as zero.
    if (out == nullptr || size < kMaxRequestBody)
        return -1;
    std::memset(out, 0, size);
    switch (p.kind) {
    case VOD_KIND_FILE:
    case VOD_KIND_DOWNLOAD_FILE: {
        // strnlen stops at the array's end, so a name that fills the array without a terminator is
        // taken whole.
        const uint32_t n = uint32_t(strnlen(p.area.fileName, sizeof p.area.fileName));
        if (p.command == kCmdFileRequest) {
            PutBe32(out, n);
            std::memcpy(out + 4, p.area.fileName, n);
            // The file request carries a 4-byte length, the name and one download flag: a
            // five-character name gives bytes 0-3 = 5, 4-8 the name, 9 the flag, and the return 5
            // + 5 = 10.
            out[4 + n] = p.kind == VOD_KIND_DOWNLOAD_FILE ? 1 : 0;
            return int(n + 5);
        }
        std::memcpy(out, p.area.fileName, n);
        return int(n);
    }
    case VOD_KIND_TIME:
    case VOD_KIND_DOWNLOAD_TIME: {
        const VOD_TIME_AREA& t = p.area.time;
        if (p.command == kCmdTimeRequest) {
            // A copy is passed, so the conversion cannot touch the caller's record; the address
            // fills the bytes before the port at 24.
            ZXR_IPADDR addr = p.streamAddr;
            zcfg::ConvertIpAddr(out, &addr, 0, 0);
            byteorder::PutBe16(out + 24, uint16_t(p.streamPort));
            std::memcpy(out + 28, p.text64, 64);
            std::memcpy(out + 92, p.text48, 48);
            PutBe32(out + 140, uint32_t(t.channel));
            PutTime(out + 144, t.start);
            PutTime(out + 168, t.end);
            // Layout: port at 24, the two texts at 28 and 92, channel at 140 and two 24-byte times
            // at 144 and 168, ending at 192.
            return 192;
        }
        // Other time commands: channel, start at 4, end at 28, flag byte at 52 and download byte
        // at 53, 54 bytes in all.
        PutBe32(out, uint32_t(t.channel));
        PutTime(out + 4, t.start);
        PutTime(out + 28, t.end);
        out[52] = t.flag;
        out[53] = p.kind == VOD_KIND_DOWNLOAD_TIME ? 1 : 0;
        return 54;
    }
    case VOD_KIND_VALUES:
        // Fifteen 4-byte values, 60 bytes.
        for (int i = 0; i < 15; ++i)
            PutBe32(out + 4 * i, uint32_t(p.area.values[i]));
        return 60;
    case VOD_KIND_PARAMS: {
        const VOD_PARAM_AREA& a = p.area.params;
        // The block opens with its own length, 156; bytes 44-75 and 124-155 stay zero from the
        // memset.
        PutBe32(out, 156);
        PutBe32(out + 4, uint32_t(a.value0));
        std::memcpy(out + 8, a.raw, 32);
        PutBe32(out + 40, uint32_t(a.value1));
        for (int i = 0; i < 6; ++i) {
            // Six entries of each array go at 76 and 100; a null array sends six zeros.
            PutBe32(out + 76 + 4 * i, a.array1 != nullptr ? uint32_t(a.array1[i]) : 0);
            PutBe32(out + 100 + 4 * i, a.array2 != nullptr ? uint32_t(a.array2[i]) : 0);
        }
        return 156;
    }
    default:
        return -1;
    }
}

// ---------------------------------------------------------------- session

CNetVODSession::CNetVODSession()
{
    // Semaphore creation can fail here without a way to report it; Init checks the handles and
    // reports the failure.
    LUX_SemCreate(&m_semStop, 0);
    LUX_SemCreate(&m_semPos, 0);
}

// CloseLink exchanges the ids with -1, so running it after Stop closes nothing twice.
CNetVODSession::~CNetVODSession()
{
    CloseLink();
    if (m_semStop != nullptr)
        LUX_SemDestroy(&m_semStop);
    if (m_semPos != nullptr)
        LUX_SemDestroy(&m_semPos);
}

// Call before starting: a missing semaphore fails with ZAN_ERR_ALLOC_RESOURCE.
int CNetVODSession::Init()
{
    if (m_semStop == nullptr || m_semPos == nullptr) {
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    return 0;
}

int CNetVODSession::Fini() { return 0; }

// Starts playback from a request record; Stop must have returned the handle to -1 before a session
// is started again.
int CNetVODSession::VODStart(int handle, const VOD_START_PARAM* param)
{
    SDK_LOG(LOG_LEVEL_DBG, "[CNetVODSession::VODStart] VODStart, session_id=%d", handle);
    if (param == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // A handle other than -1 means the session is already in use.
    if (m_handle.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    m_handle = handle;
    m_param = *param;
    // The two arrays of a parameter block belong to the caller: the request
    // carries their values, so the session keeps nothing of them.
    if (m_param.kind == VOD_KIND_PARAMS) {
        m_param.area.params.array1 = nullptr;
        m_param.area.params.array2 = nullptr;
    }
    m_kind = param->kind;
    m_command = param->command;
    m_userId = param->userId;
    // Reverse commands set the direction, which CreatePlayer and Reposition read.
    if (m_command == kCmdReverseFile || m_command == kCmdReverseTime)
        m_direction = kVODReverse;
    // The request is built from the caller's record, arrays included.
    uint8_t body[kMaxRequestBody];
    const int length = BuildVODRequest(*param, body, sizeof body);
    // A build failure frees the handle again, so the session can be started anew.
    if (length < 0) {
        SetError(ZAN_ERR_PARAMETER);
        m_handle = -1;
        return -1;
    }
    m_requestLength = uint32_t(length);
    // The whole buffer is kept; m_requestLength says how much of it LinkToDvr sends.
    std::memcpy(m_request, body, sizeof body);
    return Begin(handle);
}

// Starts on a socket the caller already holds: the header and totals come from the record instead
// of a device reply, and no request is sent.
int CNetVODSession::StartListenVOD(int handle, const VOD_LISTEN_START_PARAM* param)
{
    SDK_LOG(LOG_LEVEL_DBG, "[%d] VODStart", handle);
    if (param == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (m_handle.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    // The header is copied into a fixed buffer, so a longer one is refused before anything is
    // changed.
    if (param->headerLength > kHeaderBufferSize) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    m_handle = handle;
    // Clearing first leaves fields a listen record does not carry, such as the window, at zero.
    std::memset(&m_param, 0, sizeof m_param);
    m_kind = param->kind;
    m_command = param->command;
    m_userId = param->userId;
    m_param.kind = param->kind;
    m_param.command = param->command;
    m_param.userId = param->userId;
    std::memcpy(m_param.area.bytes, param->area.bytes, sizeof m_param.area.bytes);
    m_listenExtra = param->extra;
    {
        CLuxAutoLock lock(m_callbackLock);
        m_headerLen = param->headerLength;
        std::memcpy(m_header, param->header, param->headerLength);
    }
    m_totalLength = param->totalLength;
    m_nTimeTotalLen = int64_t(param->totalLength);
    m_info1 = param->info1;
    m_info2 = param->info2;
    // Attached makes LinkToDvr reuse m_socket and return before sending a request.
    m_attached = true;
    m_socket = param->socket;
    return Begin(handle);
}

// Shared tail of both starts: link, player, receiving and the command thread, undone in reverse on
// each failure.
int CNetVODSession::Begin(int handle)
{
    // Set before the link opens, because RecvDataCallBack refuses units while m_running is 0.
    m_running = 1;
    m_normal = 1;
    // Number of consecutive receive timeouts allowed: a 5000 ms link timeout with a 1000 ms
    // receive timeout gives 5; a result of 0 is raised to 1.
    const uint32_t limit = GetGlobalCtrl()->GetLinkTimeout() / kVODRecvTimeoutMs;
    m_timeoutLimit = limit > 0 ? limit : 1;
    if (LinkToDvr() != 0)
        return -1;
    // Only file playback gets its player now; other kinds create it when the stream header arrives
    // in OnPacket.
    if (m_kind == VOD_KIND_FILE && CreatePlayer() != 0) {
        CloseLink();
        return -1;
    }
    // Receiving starts before the start returns, so that an operation right
    // after it (which may pause receiving) never races the first resume.
    const int link = m_linkId.load();
    SetCommandRecvTimeOut(link, int(kVODRecvTimeoutMs));
    PauseCommandRecv(link, 1);
    m_commandThread = LUX_Thread_Create(&CommandThreadEntry, this, kVODThreadStack, 0);
    if (m_commandThread == nullptr) {
        CloseLink();
        ClosePlayer();
        SDK_LOG(LOG_LEVEL_ERR, "[%d] vod create CommandThread failed[syserr: %d]", handle, errno);
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // The flag records that the count went up, so Stop lowers it exactly once.
    if (GetUserCtrl()->IncLinkNum(kVODLinkKind, m_userId.load()) == 0)
        m_linkCounted = 1;
    return 0;
}

// Closes both the live link and one left stopped by the command thread.
void CNetVODSession::CloseLink()
{
    for (std::atomic<int>* link : {&m_linkId, &m_stoppedLinkId}) {
        const int id = link->exchange(-1);
        if (id != -1)
            CloseCommandConnection(id);
    }
}

// Stops the link without freeing it; the id moves to m_stoppedLinkId so CloseLink frees it later.
void CNetVODSession::StopLink()
{
    const int id = m_linkId.exchange(-1);
    if (id == -1)
        return;
    StopCommandConnection(id);
    m_stoppedLinkId = id;
}

// Opens the command link, sends the request and stores the header and totals from the reply;
// retries after a re-logon when the device no longer knows the user.
int CNetVODSession::LinkToDvr()
{
    const int handle = m_handle.load();
    if (m_linkId.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    UserCtrl* users = GetUserCtrl();
    const int user = m_userId.load();
    if (users == nullptr || users->CheckUserIndex(user) != 0)
        return -1;
    // Each pass builds fresh link parameters, because a re-logon can change the device user id.
    for (int relogons = 0;; ++relogons) {
        LinkParam param = {};
        param.linkType = m_param.linkType;
        param.command = m_command;
        users->GetDeviceAddr(user, &param.deviceAddr);
        // Attached sessions hand their socket to the link instead of connecting.
        param.socket = m_attached ? m_socket : -1;
        param.attach = m_attached ? 1 : 0;
        param.deviceUserId = uint32_t(users->GetDeviceUserID(user));
        param.deviceVersion = users->GetDeviceVersion(user);
        uint32_t id = 0;
        if (OpenCommandConnection(&param, &RecvDataCallBack, this, &id) != 0) {
            SDK_LOG(LOG_LEVEL_DBG, "[%d] vod OpenCommandConnection failed", handle);
            return -1;
        }
        m_linkId = int(id);
        // The link sends the control commands while the stream comes in.
        IncreaseCommandSocketBuffer(int(id), 4, 1);
        // An attached link needs no request: the header was given at the start.
        if (m_attached)
            return 0;

        uint8_t reply[kReplySize] = {};
        CommandRecvParam recv = {};
        recv.buffer = reinterpret_cast<char*>(reply);
        recv.bufferSize = sizeof reply;
        SendBuffer payload = {reinterpret_cast<char*>(m_request), m_requestLength};
        if (SendCommandWithRecv(int(id), m_command, &payload, &recv) == 0) {
            SDK_LOG(LOG_LEVEL_DBG, "[CNetVODSession::LinkToDvr] vod SendCommandWithRecv succ, session_id=%d", handle);
            ReplyInfo info;
            // The reply is parsed as a file or a time reply, matching how the request was built.
            if (!ParseReply(reply, recv.received, ByFile(), &info)) {
                SDK_LOG(LOG_LEVEL_ERR, "[%d] vod reply bad, received[%u] header length[%u]", handle, recv.received,
                        recv.received >= 16 ? GetBe32(reply + (ByFile() ? 12 : 24)) : 0u);
                CloseLink();
                SetError(ZAN_ERR_NETWORK_ERRORDATA);
                return -1;
            }
            {
                CLuxAutoLock lock(m_callbackLock);
                // The header is written under the callback lock, the same lock CreatePlayer and
                // OnPacket use for it.
                m_headerLen = info.headerLength;
                std::memcpy(m_header, info.header, info.headerLength);
            }
            m_totalLength = info.totalLength;
            m_nTimeTotalLen = int64_t(info.totalTime);
            // Only file replies carry the two info fields.
            if (ByFile()) {
                m_info1 = info.info1;
                m_info2 = info.info2;
            }
            return 0;
        }
        // Read before closing the link, so the code reported is the one the failed send left.
        const uint32_t error = LastError();
        CloseLink();
        char text[64] = {};
        LUX_GetAddrStringEx(&param.deviceAddr, text, sizeof text);
        SDK_LOG(LOG_LEVEL_ERR, "[%d] vod link dvr[%s:%d] failed status[%u]", handle, text,
                int(LUX_GetAddrPort(&param.deviceAddr)), recv.status);
        // A device that keeps forgetting the user is not chased forever.
        if (recv.status == kStatusNoSuchUser && relogons < kMaxCommandReLogons && ReLogonDevice(user) == 0)
            continue;
        // Any other status, or running out of re-logons, fails the start with the send's error.
        SetError(error);
        return -1;
    }
}

// Can run on a session that never started: every step checks for nothing to undo, and m_handle -1
// skips the reset.
int CNetVODSession::Stop()
{
    const int handle = m_handle.load();
    // Cleared first, so RecvDataCallBack refuses further units and InputToPlayer and WaitDataEnd
    // stop waiting.
    m_running = 0;
    const int id = m_linkId.load();
    // The link stops first: its callback goes off, its receive thread ends
    // and a send on it waiting for a device that stopped reading fails at
    // once. Then the control operations inside the session leave, then the
    // command thread ends (both send on the link, so the link closes only
    // after them), then the link closes, and only then the player goes:
    // nothing feeds or asks a closed player.
    if (id != -1)
        StopCommandConnection(id);
    m_users.CloseAndWait(kVODTurnWait, "StopVOD", handle);
    if (m_commandThread != nullptr) {
        LUX_SemPost(&m_semStop);
        LUX_Thread_Wait(m_commandThread);
        m_commandThread = nullptr;
    }
    CloseLink();
    ClosePlayer();
    CloseSaveFile();
    // The reset of the handle to -1 is what lets VODStart or StartListenVOD accept this session
    // again.
    if (handle != -1) {
        if (m_linkCounted.exchange(0) != 0)
            GetUserCtrl()->DecLinkNum(kVODLinkKind, m_userId.load());
        std::memset(&m_param, 0, sizeof m_param);
        m_userId = -1;
        m_handle = -1;
    }
    return 0;
}

// ---------------------------------------------------------------- player

int CNetVODSession::CreatePlayer()
{
    const int handle = m_handle.load();
    // Without a window or a kind that feeds the player there is nothing to draw, and success is
    // returned.
    if (!FeedsPlayer() || m_param.window == nullptr)
        return 0;
    CLuxAutoLock lock(m_playerLock);
    // Holding the player lock, a second call finds the first player and creates none.
    if (m_player.load() != nullptr)
        return 0;
    IPlayerInterface* player = NewPlayer();
    if (player == nullptr) {
        SetError(ZAN_ERR_LOADPLAYERSDKFAILED);
        SDK_LOG(LOG_LEVEL_ERR, "[%d] vod create player failed!", handle);
        return -1;
    }
    // The version packs four bytes, high to low: 0x01020304 logs v1.2.3.4.
    const uint32_t v = player->GetSdkVersion();
    SDK_LOG(LOG_LEVEL_DBG, "[%d]playback create player success, version is[v%x.%x.%x.%x]", handle, v >> 24,
            (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    // A user key is set only when it differs from kPlainStreamKey; 128 is the 16-byte key in bits.
    uint8_t key[16] = {};
    if (GetUserCtrl()->GetUserField168(m_userId.load(), key) == 0 &&
        std::memcmp(key, kPlainStreamKey, sizeof key) != 0)
        player->SetSecretKey(1, reinterpret_cast<const char*>(key), 128);
    // The key is wiped from the stack before the function goes on.
    std::memset(key, 0, sizeof key);

    player->SetDisplayCallBack(&VODDisplayCallBack, this);
    player->SetStreamOpenMode(1);
    // The header is copied out, so a header arriving later cannot change it during OpenStream.
    uint8_t header[kHeaderBufferSize];
    uint32_t headerLength = 0;
    {
        CLuxAutoLock headerLock(m_callbackLock);
        headerLength = m_headerLen;
        std::memcpy(header, m_header, sizeof header);
    }
    if (player->OpenStream(header, headerLength) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] vod player open stream failed", handle);
        DeletePlayer(player);
        return -1;
    }
    player->SetDisplayBuf(15);
    player->ResetSourceBuffer();
    PLAYER_PLAY_TARGET target = {};
    target.window = m_param.window;
    if (player->Play(&target) != 0) {
        // Kept as the device family has it: the stream still reaches the
        // callbacks and the save file.
        SDK_LOG(LOG_LEVEL_ERR, "[%d] vod player play failed", handle);
    } else if (m_direction.load() == kVODReverse && player->ReversePlay() != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] vod player reverse play failed", handle);
        player->Stop();
        player->CloseStream();
        DeletePlayer(player);
        return -1;
    }
    // The port entry is stored before the player is published, so a draw callback for this port
    // finds the session.
    int32_t port = -1;
    player->GetPort(&port);
    if (port >= 0 && port < 512)
        g_portSessionMap[port].store(this, std::memory_order_release);
    // m_playerOpen tells OnPacket that later headers are fed as data instead of opening a player.
    m_player.store(player, std::memory_order_release);
    m_playerOpen = 1;
    return 0;
}

// Applies control requests made before the player existed.
void CNetVODSession::ApplyPending()
{
    CLuxAutoLock lock(m_playerLock);
    IPlayerInterface* player = m_player.load();
    if (player == nullptr)
        return;
    // The signed m_pendingSpeed becomes that many Fast calls when positive or Slow calls when
    // negative: -2 gives two Slow calls.
    for (int i = 0; i < m_pendingSpeed; ++i)
        player->Fast();
    for (int i = 0; i > m_pendingSpeed; --i)
        player->Slow();
    // Each flag is cleared once applied, so a later call does not repeat it.
    if (m_pendingFrame) {
        player->OneByOne();
        m_pendingFrame = false;
    }
    if (m_pendingBFrames > 0) {
        player->ThrowBFrameNum(m_pendingBFrames);
        m_pendingBFrames = 0;
    }
    if (m_pendingSoundOff) {
        player->StopSound();
        m_pendingSoundOff = false;
    }
    if (m_pendingSoundOn) {
        player->PlaySound();
        m_pendingSoundOn = false;
    }
    if (m_pendingShareOff) {
        player->StopSoundShare();
        m_pendingShareOff = false;
    }
    if (m_pendingShareOn) {
        player->PlaySoundShare();
        m_pendingShareOn = false;
    }
    if (m_pendingVolume) {
        player->SetVolume(m_volume);
        m_pendingVolume = false;
    }
}

// Takes the player lock, so no InputToPlayer, ApplyPending or WaitDataEnd step is on the player
// while it goes.
void CNetVODSession::ClosePlayer()
{
    CLuxAutoLock lock(m_playerLock);
    IPlayerInterface* player = m_player.load();
    SDK_LOG(LOG_LEVEL_INF, "vod %d in closePlay%x ", m_handle.load(), unsigned(uintptr_t(player)));
    if (player == nullptr)
        return;
    // Stop joins the player's threads: no display or draw callback after it.
    player->Stop();
    player->CloseStream();
    // The port entry is cleared so VODDrawCallBack no longer finds this session.
    int32_t port = -1;
    player->GetPort(&port);
    if (port >= 0 && port < 512)
        g_portSessionMap[port].store(nullptr, std::memory_order_release);
    m_player.store(nullptr, std::memory_order_release);
    m_playerOpen = 0;
    DeletePlayer(player);
}

// Feeds one unit, retrying while the player reports it full.
void CNetVODSession::InputToPlayer(const uint8_t* data, uint32_t length)
{
    // Unlocked check to skip the lock when there is no player; it is checked again under the lock.
    if (m_player.load(std::memory_order_acquire) == nullptr || length == 0)
        return;
    // The lock is let go between attempts, so ClosePlayer is never held off for the whole retry
    // run.
    for (int attempt = 0; attempt < kVODInputTries; ++attempt) {
        {
            CLuxAutoLock lock(m_playerLock);
            IPlayerInterface* player = m_player.load();
            if (player == nullptr || player->InputData(data, length) == 0)
                return;
        }
        // The player is full. Waiting gives way to a stop or a new position,
        // which drop the block; the consumed signal goes back for the
        // command thread.
        if (LUX_SemTimedWait(&m_semStop, 5) == 0) {
            LUX_SemPost(&m_semStop);
            return;
        }
        if (LUX_SemTimedWait(&m_semPos, 5) == 0) {
            LUX_SemPost(&m_semPos);
            return;
        }
        // Stopping, switching or pausing drops the unit instead of waiting up to kVODInputTries
        // times.
        if (m_running.load() == 0 || m_switching.load() != 0 || m_state.load() == VOD_STATE_PAUSED)
            return;
    }
}

// After the last unit: sends the end mark and waits until the player has used its data, then sets
// m_finished.
void CNetVODSession::WaitDataEnd()
{
    {
        CLuxAutoLock lock(m_playerLock);
        IPlayerInterface* player = m_player.load();
        if (player == nullptr) {
            m_finished = 1;
            return;
        }
        // A paused player would not drain, so its buffers are emptied first and the end mark takes
        // effect at once.
        if (m_state.load() == VOD_STATE_PAUSED) {
            player->ResetSourceBuffer();
            for (uint32_t kind : {1u, 3u, 2u, 4u})
                player->ResetBuffer(kind);
        }
        // A refused end mark counts as finished, since no drain can be awaited.
        if (player->InputData(nullptr, kEndOfInput) != 0) {
            m_finished = 1;
            return;
        }
    }
    // Polls about every 10 ms until the player reports nothing left or a stop arrives.
    while (m_running.load() != 0) {
        uint32_t remain = 0;
        {
            CLuxAutoLock lock(m_playerLock);
            IPlayerInterface* player = m_player.load();
            remain = player != nullptr ? player->GetSourceBufferRemain() : kNoDataRemaining;
        }
        if (remain == kNoDataRemaining) {
            SDK_LOG(LOG_LEVEL_INF, "vod %d no data remain", m_handle.load());
            m_finished = 1;
            return;
        }
        if (LUX_SemTimedWait(&m_semStop, 10) == 0) {
            LUX_SemPost(&m_semStop);
            break;
        }
    }
    // On a stop the remaining input is discarded.
    if (m_running.load() == 0) {
        CLuxAutoLock lock(m_playerLock);
        if (IPlayerInterface* player = m_player.load())
            player->ResetSourceBuffer();
    }
}

// ---------------------------------------------------------------- receiving

int CNetVODSession::WriteToFile(const uint8_t* data, uint32_t length)
{
    // The save lock keeps the file from closing during a write; -1 means no save file, which
    // counts as success.
    CLuxAutoLock lock(m_saveLock);
    if (m_saveFile == -1)
        return 0;
    uint32_t done = 0;
    // A short write counts as a failure.
    if (LUX_WriteFile(m_saveFile, data, length, &done) != 0 || done != length) {
        SetError(ZAN_ERR_WRITEFILE);
        return -1;
    }
    return 0;
}

// Passes a unit to both data callback slots; empty slots are skipped.
void CNetVODSession::Deliver(int32_t type, char* data, uint32_t length)
{
    // The callbacks are copied under the lock and called without it, so a callback may call back
    // into the session.
    VOD_DATA_CALLBACK callbacks[2];
    void* users[2];
    {
        CLuxAutoLock lock(m_callbackLock);
        for (int i = 0; i < 2; ++i) {
            callbacks[i] = m_dataCallBack[i];
            users[i] = m_dataUser[i];
        }
    }
    const int handle = m_handle.load();
    for (int i = 0; i < 2; ++i) {
        if (callbacks[i] != nullptr)
            callbacks[i](handle, type, data, length, users[i]);
    }
}

// Marks the session broken and wakes the command thread, which stops the link and raises the
// playback exception.
int CNetVODSession::ErrorPath(uint32_t status)
{
    m_normal = 0;
    LUX_SemPost(&m_semStop);
    SDK_LOG(LOG_LEVEL_ERR, "[CNetVODSession::RecvDataCallBack] session_id=%d, vod error occurred in callback, status=%d",
            m_handle.load(), int(status));
    return -1;
}

// Receive callback of the link: status 0 carries a unit; any other status is an error or a
// timeout.
int CNetVODSession::RecvDataCallBack(void* user, char* data, uint32_t length, uint32_t status)
{
    auto* self = static_cast<CNetVODSession*>(user);
    // After Stop cleared m_running, units are refused.
    if (self == nullptr || self->m_running.load() == 0)
        return -1;
    // A broken session reads nothing more: the link may hand over units that
    // were already on their way, and an end mark among them must not turn
    // the break into a finished playback.
    if (self->m_normal.load() == 0)
        return -1;
    if (status == 0)
        return self->OnPacket(reinterpret_cast<const uint8_t*>(data), data != nullptr ? length : 0);
    // Timeouts are expected while paused, stepping frames or after the last file, and are ignored
    // then.
    if (status == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        const int32_t state = self->m_state.load();
        if (state == VOD_STATE_PAUSED || state == VOD_STATE_FRAME || self->m_allFilesEnd.load() != 0)
            return 0;
        uint32_t limit = self->m_timeoutLimit.load();
        // Requests by values are given five times as many timeouts: a limit of 5 becomes 25.
        if (self->m_kind == VOD_KIND_VALUES)
            limit *= 5;
        // The count is cleared by each unit OnPacket takes, so only consecutive timeouts reach the
        // limit.
        if (++self->m_timeoutCount < limit)
            return 0;
    }
    return self->ErrorPath(status);
}

// Handles one parsed unit: header, data, the end of all files, a new position, or anything else.
int CNetVODSession::OnPacket(const uint8_t* data, uint32_t length)
{
    const int handle = m_handle.load();
    const Packet p = ParsePacket(data, length, ByFile());
    switch (p.kind) {
    case Packet::Kind::Malformed:
        SDK_LOG(LOG_LEVEL_ERR, "[%d] vod short packet type[%u] len[%u]", handle, p.type, length);
        SetError(ZAN_ERR_NETWORK_ERRORDATA);
        return ErrorPath(ZAN_ERR_NETWORK_ERRORDATA);
    case Packet::Kind::Header: {
        m_info1 = p.info1;
        m_info2 = p.info2;
        // A header of any other length breaks the session.
        if (p.headerLength != kStreamHeaderLength) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d] vod header errlen[%d]", handle, int(p.headerLength));
            SetError(ZAN_ERR_NETWORK_ERRORDATA);
            return ErrorPath(ZAN_ERR_NETWORK_ERRORDATA);
        }
        uint8_t header[kStreamHeaderLength];
        std::memcpy(header, p.header, sizeof header);
        {
            CLuxAutoLock lock(m_callbackLock);
            m_headerLen = kStreamHeaderLength;
            std::memcpy(m_header, header, sizeof header);
        }
        m_received += kStreamHeaderLength;
        // The first header opens the player with it and then applies pending requests; a later
        // header is fed as data.
        if (FeedsPlayer()) {
            if (m_playerOpen.load() == 0) {
                if (CreatePlayer() != 0)
                    SDK_LOG(LOG_LEVEL_ERR, "[%d] vod player not opened on the stream header", handle);
                ApplyPending();
            } else {
                InputToPlayer(header, sizeof header);
            }
        }
        // Order for every unit: save file, then player, then callbacks.
        WriteToFile(header, sizeof header);
        Deliver(VOD_DATA_HEADER, reinterpret_cast<char*>(header), sizeof header);
        break;
    }
    case Packet::Kind::Data:
        SDK_LOG(LOG_LEVEL_INF, "[%d] vod recv data[%d]", handle, int(p.dataLength));
        WriteToFile(p.data, p.dataLength);
        if (FeedsPlayer())
            InputToPlayer(p.data, p.dataLength);
        Deliver(VOD_DATA_STREAM, reinterpret_cast<char*>(const_cast<uint8_t*>(p.data)), p.dataLength);
        // m_received counts bytes since the last position; m_nTimePlayLen counts all stream bytes.
        m_received += p.dataLength;
        m_nTimePlayLen += int64_t(p.dataLength);
        break;
    case Packet::Kind::AllFilesEnd:
        SDK_LOG(LOG_LEVEL_DBG, "[%d] PLAYBACK_ALLFILEEND", handle);
        m_allFilesEnd = 1;
        // Blocks the receive callback until the player drains, then stops the command thread;
        // m_normal stays 1, so no exception follows.
        WaitDataEnd();
        LUX_SemPost(&m_semStop);
        break;
    case Packet::Kind::Position:
        if (ByFile()) {
            const uint32_t total = m_totalLength.load();
            // The offset becomes a percentage: total 5000 and offset 1200 give 1200 / 50 = 24.
            // Below 100 the division would be by zero, so the old value is kept.
            if (total >= 100)
                m_basePos = p.offset / (total / 100);
            m_received = 0;
        } else if (ByTime()) {
            // Time playback takes the device's played time as is.
            m_nTimePlayLen = int64_t(p.playedTime);
        }
        break;
    case Packet::Kind::Unknown:
        SDK_LOG(LOG_LEVEL_ERR, "[%d] vod unknown status[%d]", handle, int(p.type));
        break;
    }
    // Reached by every kind that does not break the session, so any such unit resets the timeout
    // run.
    m_timeoutCount = 0;
    return 0;
}

// ---------------------------------------------------------------- command thread

uint32_t CNetVODSession::CommandThreadEntry(void* self)
{
    // Thread entry: the argument is the session passed by Begin.
    static_cast<CNetVODSession*>(self)->CommandThread();
    return 0;
}

void CNetVODSession::CommandThread()
{
    const int handle = m_handle.load();
    uint64_t lastKeepAlive = VODNow();
    // Polls the stop signal; a zero return means it was taken, which ends the loop.
    while (LUX_SemTimedWait(&m_semStop, 0) != 0) {
        // Waits up to 5 ms for a position request; a post while not in the reposition state is
        // consumed and ignored.
        if (LUX_SemTimedWait(&m_semPos, 5) == 0 && m_state.load() == VOD_STATE_REPOSITION) {
            if (!Reposition())
                break;
        }
        const uint64_t now = VODNow();
        // Unsigned difference of the session clock; a keep-alive goes out at most once per
        // kVODKeepAliveMs.
        if (now - lastKeepAlive >= kVODKeepAliveMs) {
            SendControl(vodwire::kCmdKeepAlive, 0);
            lastKeepAlive = now;
        }
    }
    // A control operation in its turn may still hold the link: it is only
    // stopped here (its sends fail at once) and freed by the session's stop
    // after the operations left.
    StopLink();
    // A break after the data drained is logged as a finish; a break without it raises the
    // exception, unless Stop already cleared m_running. A normal stop is silent.
    if (m_normal.load() == 0 && m_finished.load() != 0) {
        SDK_LOG(LOG_LEVEL_INF, "[%d] CommandThread vod finish uid[%d]", handle, m_userId.load());
    } else if (m_normal.load() == 0) {
        if (m_running.load() != 0)
            SendExceptionMessage(ZAN_EXCEPTION_PLAYBACK, m_userId.load(), handle);
        SDK_LOG(LOG_LEVEL_ERR, "[%d] vod EXCEPTION_PLAYBACK uid[%d]", handle, m_userId.load());
    }
}

// Moves the device to m_basePos while receiving is paused, then resumes; returns false when the
// buffered data cannot be dropped, which ends the command thread.
bool CNetVODSession::Reposition()
{
    const int handle = m_handle.load();
    const int link = m_linkId.load();
    // Held for the whole move, so it does not overlap other users of this lock.
    CLuxAutoLock reposition(m_repositionLock);
    // Receiving is paused first, so no old data arrives while the socket buffer is emptied.
    PauseCommandRecv(link, 0);
    SendControl(kCmdPause, 0);
    // On failure receiving is resumed and the session marked broken.
    if (AbandonCommandData(link) != 0) {
        PauseCommandRecv(link, 1);
        SDK_LOG(LOG_LEVEL_INF, "[%d] CommandAbandonDataInSocketBuffer failed", handle);
        m_normal = 0;
        return false;
    }
    const uint32_t base = m_basePos.load();
    SDK_LOG(LOG_LEVEL_INF, "[%d] vod set new pos[%d]", handle, int(base));
    // Reverse playback counts from the end: a base of 30 is sent as 70.
    SendControl(kCmdSetPercent, m_direction.load() == kVODReverse ? 100 - base : base);
    SendControl(kCmdResume, 0);
    m_received = 0;
    // The player drops what it holds from the old position.
    ResetPlayerBuffers();
    if (m_direction.load() == kVODReverse) {
        CLuxAutoLock lock(m_playerLock);
        if (IPlayerInterface* player = m_player.load())
            player->SetPlayedTimeEx(0);
    }
    // Back to playing only if the state is still reposition, so a state set meanwhile, such as
    // pause, is kept.
    int32_t expected = VOD_STATE_REPOSITION;
    m_state.compare_exchange_strong(expected, VOD_STATE_PLAYING);
    // Receiving resumes only after the new position and the cleared buffers.
    PauseCommandRecv(link, 1);
    return true;
}

// ---------------------------------------------------------------- display

void CNetVODSession::VODDisplayCallBack(char* buffer, int32_t size, int32_t width, int32_t height, int32_t /*stamp*/,
                                        int32_t type, void* user)
{
    // A capture request is served by the next picture frame and then cleared.
    auto* self = static_cast<CNetVODSession*>(user);
    if (self == nullptr || self->m_captureRequest.load(std::memory_order_acquire) == 0)
        return;
    // Pictures only; another frame type leaves the request for a later one.
    if (type != 1 && type != 3 && type != 7)
        return;
    IPlayerInterface* player = self->m_player.load(std::memory_order_acquire);
    if (player == nullptr)
        return;
    char path[260];
    {
        CLuxAutoLock lock(self->m_captureLock);
        // Clearing under the lock lets only one frame take a request; the path is copied so the
        // file is written outside the lock.
        if (self->m_captureRequest.exchange(0) == 0)
            return;
        std::memcpy(path, self->m_captureFile, sizeof path);
    }
    uint32_t mode = 0;
    GetGlobalCtrl()->GetCapturePictureMode(&mode);
    // Mode 0 writes a bitmap, 1 a JPEG file; any other mode writes nothing but still uses up the
    // request.
    if (mode == 0)
        player->ConvertToBmpFile(buffer, size, width, height, type, path);
    else if (mode == 1)
        player->ConvertToJpegFile(buffer, size, width, height, type, path);
}

// Draw callback of the player: it carries only the port, so the session comes from the port table.
void CNetVODSession::VODDrawCallBack(int32_t port, void* dc, void* /*user*/)
{
    if (port < 0 || port >= 512)
        return;
    CNetVODSession* self = g_portSessionMap[port].load(std::memory_order_acquire);
    if (self == nullptr)
        return;
    // The user's draw callback and its user pointer are read without a lock; a null callback draws
    // nothing.
    VOD_DRAW_CALLBACK draw = self->m_drawCallBack.load(std::memory_order_acquire);
    if (draw != nullptr)
        draw(self->m_handle.load(), dc, self->m_drawUser.load(std::memory_order_acquire));
}
