#include "session.h"

#include "catalogue.h"
#include "ddns_messages.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace farwire {

namespace {

constexpr size_t kFieldMax = 63;

// Form values travel unescaped and the server splits them the same way, so
// a value holding '&' or a line break would change the request itself.
bool SafeFormValue(const char* text)
{
    return std::strlen(text) <= kFieldMax && !std::strpbrk(text, "&\r\n");
}

// The blocks one worker step took from the queue: each goes back to the
// pool however the step ends.
struct TakenPackets {
    std::deque<YQDataPacket*> items;
    TakenPackets() = default;
    TakenPackets(const TakenPackets&) = delete;
    TakenPackets& operator=(const TakenPackets&) = delete;
    ~TakenPackets()
    {
        for (YQDataPacket* packet : items)
            packet->Release();
    }
};

const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

// The answer as class T when it is one and its envelope names `operation`.
template <class T>
T* AnswerAs(CQXMessage* message, uint32_t operation)
{
    auto* answer = dynamic_cast<T*>(message);
    return answer && message->operationId == static_cast<int>(operation) ? answer : nullptr;
}

} // namespace

ClientSession::ClientSession() : client_(new TPTCPClient(this)), lastScan_(Clock::now())
{
    client_->SetWait(3, 0);
    Start();
}

ClientSession::~ClientSession()
{
    Stop();
    client_->Close();
    assembler_.reset();
    for (YQDataPacket* packet : packetQueue_)
        packet->Release();
    packetQueue_.clear();
}

void ClientSession::SetCallback(FarwireCallback callback, void* context, int handle)
{
    std::lock_guard<std::mutex> guard(stateLock_);
    callback_ = callback;
    context_ = context;
    handle_ = handle;
}

bool ClientSession::loggedIn()
{
    std::lock_guard<std::mutex> guard(stateLock_);
    return loggedIn_;
}

bool ClientSession::loginPending()
{
    std::lock_guard<std::mutex> guard(stateLock_);
    return loginPending_;
}

size_t ClientSession::PendingCount()
{
    std::lock_guard<std::mutex> guard(pendingLock_);
    return pendingRequests_.size();
}

uint32_t ClientSession::NextSequence()
{
    std::lock_guard<std::mutex> guard(sequenceLock_);
    return ++nextSequence_;
}

void ClientSession::RecordPending(uint32_t sequence, int kind)
{
    std::lock_guard<std::mutex> guard(pendingLock_);
    pendingRequests_[static_cast<int>(sequence)] = PendingRequest{kind, Clock::now()};
}

bool ClientSession::TakePending(uint32_t sequence)
{
    std::lock_guard<std::mutex> guard(pendingLock_);
    return pendingRequests_.erase(static_cast<int>(sequence)) > 0;
}

void ClientSession::Report(int kind, int code, int* found, FarwireDeviceInfo* info)
{
    FarwireCallback callback;
    void* context;
    int handle;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        callback = callback_;
        context = context_;
        handle = handle_;
    }
    if (callback)
        callback(handle, kind, code, found, info, context);
}

int ClientSession::Login(const char* serverHost, int serverPort, const char* loginName,
                         const char* loginPassword, const char* userId)
{
    if (!serverHost || serverPort < 0)
        return -2;
    loginName = OrEmpty(loginName);
    loginPassword = OrEmpty(loginPassword);
    userId = OrEmpty(userId);
    if (!SafeFormValue(loginName) || !SafeFormValue(loginPassword) || !SafeFormValue(userId))
        return -2;
    // The host goes into the request line: dotted IPv4 only.
    in_addr address{};
    bool dotted = inet_pton(AF_INET, serverHost, &address) == 1;
    bool connect;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (loginPending_ || loggedIn_)
            return 0;
        if (!dotted)
            return -1;
        // Pending from here on: a second login meanwhile sends nothing.
        loginPending_ = true;
        serverHost_ = serverHost;
        serverPort_ = serverPort;
        connect = connection_ == -1;
        connecting_ = connect;
        lostWhileConnecting_ = false;
    }
    std::unique_lock<std::mutex> guard(stateLock_, std::defer_lock);
    if (connect) {
        // The connect may wait seconds for the server: no lock is held, so
        // the worker keeps reporting and the caller's other calls go on.
        StartNewConnection();
        int socket = client_->Connect(serverHost, serverPort);
        guard.lock();
        connecting_ = false;
        if (socket >= 0 && lostWhileConnecting_) {
            // Its close was reported before the session took it on.
            client_->Close();
            socket = -1;
        }
        if (socket < 0) {
            loginPending_ = false;
            loggedIn_ = false;
            return -1;
        }
        connection_ = socket;
    } else {
        guard.lock();
    }
    auto* request = static_cast<CatalogueRequest*>(CreateCatalogueRequest(kOpDdnsLogin));
    if (!request) {
        loginPending_ = false;
        return -3;
    }
    request->AddRef();
    uint32_t sequence = NextSequence();
    request->sequence = sequence;
    CopyText(sizeof request->targetHost, serverHost, request->targetHost);
    request->targetPort = static_cast<uint32_t>(serverPort);
    request->Fields().SetText("userId", userId);
    request->Fields().SetText("username", loginName);
    request->Fields().SetText("userpsw", loginPassword);
    // Recorded before the text can go out, so an answer always finds it.
    RecordPending(sequence, 0);
    int rc = SendMessage(request);
    request->Release();
    if (rc < 0) {
        TakePending(sequence);
        loginPending_ = false;
        return -3;
    }
    return 0;
}

int ClientSession::QueryById(const char* deviceId)
{
    std::lock_guard<std::mutex> guard(stateLock_);
    if (!deviceId || std::strlen(deviceId) >= 64 || std::strpbrk(deviceId, "&\r\n"))
        return -2;
    if (!loggedIn_)
        return -1;
    auto* request = static_cast<CatalogueRequest*>(CreateCatalogueRequest(kOpDdnsQueryById));
    if (!request)
        return -3;
    request->AddRef();
    uint32_t sequence = NextSequence();
    request->sequence = sequence;
    CopyText(sizeof request->targetHost, serverHost_.c_str(), request->targetHost);
    request->targetPort = static_cast<uint32_t>(serverPort_);
    request->Fields().SetText("devid", deviceId);
    RecordPending(sequence, 2);
    int rc = SendMessage(request);
    request->Release();
    if (rc < 0) {
        TakePending(sequence);
        return -3;
    }
    return 0;
}

int ClientSession::SendMessage(CQXMessage* message)
{
    if (!message)
        return -1;
    message->AddRef();
    if (message->Encode() != 0) {
        message->Release();
        return -1;
    }
    HTTPCommon& framing = message->Framing();
    // The client keeps its own reference until the text is sent or dropped.
    int rc = client_->Send(connection_, framing.Output(), framing.OutputLength(), message);
    message->Release();
    return rc < 0 ? -1 : 0;
}

void ClientSession::Logout()
{
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (!loggedIn_)
            return;
        client_->Close();
        connection_ = -1;
        loginPending_ = false;
        loggedIn_ = false;
    }
    std::lock_guard<std::mutex> guard(pendingLock_);
    pendingRequests_.clear();
}

int ClientSession::OnRecv(int, int, const char* data, int length)
{
    YQDataPacket* packet = PacketPool::Instance().Take();
    if (!packet)
        return -1;
    if (!packet->Prepare()) {
        packet->Release();
        return -1;
    }
    int n = std::min(length, packet->limit);
    std::memcpy(packet->data.get(), data, static_cast<size_t>(n));
    packet->length = n;
    std::lock_guard<std::mutex> guard(queueLock_);
    if (packetQueue_.size() < kMaxQueuedPackets) {
        try {
            packetQueue_.push_back(packet);
            return 0;
        } catch (const std::bad_alloc&) {
            // No memory to queue it: dropped like a block that finds the
            // queue full.
        }
    }
    packet->Release();
    queueOverflowed_ = true;
    return -1;
}

void ClientSession::StartNewConnection()
{
    // Bytes of the last connection still queued must not reach the new
    // connection's assembler; none arrive after its close.
    std::lock_guard<std::mutex> guard(queueLock_);
    for (YQDataPacket* packet : packetQueue_)
        packet->Release();
    packetQueue_.clear();
    queueOverflowed_ = false;
    ++connectionCount_;
}

size_t ClientSession::QueuedPackets()
{
    std::lock_guard<std::mutex> guard(queueLock_);
    return packetQueue_.size();
}

int ClientSession::OnClose(int, int socket)
{
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (socket != connection_) {
            // An old connection, or the one a login is still setting up.
            lostWhileConnecting_ = lostWhileConnecting_ || connecting_;
            return 0;
        }
        connection_ = -1;
        loggedIn_ = false;
        loginPending_ = false;
    }
    Report(FARWIRE_EVENT_CLOSED, 0);
    return 0;
}

int ClientSession::RunOnce()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TakenPackets packets;
    bool overflowed;
    uint64_t connection;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        packets.items.swap(packetQueue_);
        overflowed = queueOverflowed_;
        queueOverflowed_ = false;
        connection = connectionCount_;
    }
    if (!packets.items.empty() && (!assembler_ || assemblerConnection_ != connection)) {
        // A new connection: the cut-off text of the last one is dropped.
        try {
            assembler_ = std::make_unique<CmdAssembler>(0, static_cast<int>(connection), this);
            assemblerConnection_ = connection;
        } catch (const std::bad_alloc&) {
            assembler_.reset(); // its bytes are dropped; the requests time out
        }
    }
    try {
        for (YQDataPacket* packet : packets.items) {
            if (assembler_ && !overflowed)
                assembler_->Feed(packet->data.get(), packet->length);
        }
    } catch (...) {
        // The rest of the text is lost: a gap, which the next step closes
        // the connection for, as after a full queue.
        std::lock_guard<std::mutex> guard(queueLock_);
        if (connectionCount_ == connection)
            queueOverflowed_ = true;
        throw;
    }
    if (overflowed) {
        int socket;
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            socket = connection_;
        }
        client_->Close();
        OnClose(0, socket);
    }
    if (StopRequested())
        return 0;
    client_->Poll();
    // Time-outs are checked by elapsed time: a step may spend seconds in
    // Poll on an idle connection.
    if (Clock::now() - lastScan_ >= kScanInterval) {
        lastScan_ = Clock::now();
        ScanTimeouts();
    }
    return 0;
}

void ClientSession::ScanTimeouts()
{
    std::vector<int> expired;
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        auto now = Clock::now();
        for (auto it = pendingRequests_.begin(); it != pendingRequests_.end();) {
            if (now - it->second.sentAt >= kRequestTimeout) {
                expired.push_back(it->second.kind);
                it = pendingRequests_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Events are reported with no lock held.
    for (int kind : expired) {
        if (kind == 0) {
            {
                std::lock_guard<std::mutex> guard(stateLock_);
                loggedIn_ = false;
                loginPending_ = false;
            }
            Report(FARWIRE_EVENT_LOGIN, 3);
        } else if (kind == 2 || kind == 3) {
            Report(FARWIRE_EVENT_QUERY, 3);
        }
    }
}

int ClientSession::OnCommand(int, int, CQXMessage* message)
{
    if (message->GetKind() != 2 || message->IsUnknownPacket())
        return -1;
    // The class was chosen from the head's first "operation" and the
    // envelope's operation from its last: an answer is read only as the
    // class it really is, and only when both agree. Anything else is a
    // malformed answer and its request runs into its time-out.
    if (auto* login = AnswerAs<Cu2DDNS_LoginRsp>(message, kOpDdnsLogin)) {
        if (!TakePending(message->sequence))
            return -1;
        uint32_t type = login->type;
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            loginPending_ = false;
            loggedIn_ = type == 0;
        }
        Report(FARWIRE_EVENT_LOGIN, static_cast<int>(type));
        return 0;
    }
    if (auto* answer = AnswerAs<Cu2DDNS_QueryDeviceByIDRsp>(message, kOpDdnsQueryById)) {
        if (!TakePending(message->sequence))
            return -1;
        FarwireDeviceInfo info{};
        int found = 0;
        if (answer->code == 0) {
            info = answer->devinfo;
            found = 1;
        }
        Report(FARWIRE_EVENT_QUERY, static_cast<int>(answer->code), &found, &info);
        WipeMemory(&info, sizeof info);
        return 0;
    }
    if (AnswerAs<Cu2DDNS_HBRsp>(message, kOpDdnsHeartBeat) || AnswerAs<Cu2DDNS_QueryDeviceRsp>(message, kOpDdnsQuery))
        return TakePending(message->sequence) ? 0 : -1;
    DebugLine("malformed answer: %s for %s", message->ClassName(),
              OperationNameFromId(static_cast<uint32_t>(message->operationId)));
    return -1;
}

} // namespace farwire
