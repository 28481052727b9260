/*
 * Keeps the registry of link-object creators and a fixed table of rows that hands out integer link
 * ids; every exported operation here turns an id back into its ICommandInterface and forwards the
 * call. OpenCommandConnection creates an object through the registry, opens or attaches it, then
 * enters it in the table to get its id. Stop and Close go through ShutCommandConnection, which
 * serialises on a per-entry lock. Ids decode as row = id >> 12 and column = id &
 * (kCommandTableColumns - 1); with 4096 columns, row 2 column 5 is entered as 8197, and 8197 >> 12
 * = 2, 8197 & 4095 = 5.
 */
#include "link/CommandTable.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <typeinfo>

#include "ZANSDK.h"
#include "link/LinkEnv.h"
#include "link/ProtocolWire.h"
#include "link/VarnProtocolInstance.h"
#include "log/Log.h"
#include "lux_lock.h"

namespace {

// ---- creator registry ----------------------------------------------------------

struct Registry {
    std::mutex lock;
    CommandInstanceCreator slots[COMMAND_INSTANCE_SLOTS] = {};
};

// A function-local static is built on first use, so a part registering from its own static
// initialiser finds the registry whatever the initialisation order of the objects.
Registry& Creators()
{
    static Registry registry;
    return registry;
}

// Returns a copy taken under the lock, so callers never read a slot while it is being replaced.
CommandInstanceCreator CreatorOf(int slot)
{
    Registry& r = Creators();
    std::lock_guard<std::mutex> lock(r.lock);
    return r.slots[slot];
}

ICommandInterface* CreateVarn()
{
    try {
        ICommandInterface* object = new IVarnProtocolInstance;   // null when the pool is full
        if (object == nullptr)
            SDK_LOG(LOG_LEVEL_ERR, "CreateInstance failed");
        return object;
    } catch (...) {
        SDK_LOG(LOG_LEVEL_ERR, "CreateInstance exception!!");
        LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
        return nullptr;
    }
}

// Instances are given back through Release, not deleted here.
void ReleaseVarn(ICommandInterface* object) { static_cast<IVarnProtocolInstance*>(object)->Release(); }

// 0 means "is this type", the convention DestroyCommandInstance tests for.
int IsVarn(ICommandInterface* object) { return dynamic_cast<IVarnProtocolInstance*>(object) != nullptr ? 0 : -1; }

void EnsureRegistered()
{
    static std::once_flag once;
    // Runs at most once per process, on the first create or destroy, so the built-in creator is
    // present before any slot is read.
    std::call_once(once, [] { RegisterCommandInstanceCreator(COMMAND_INSTANCE_VARN, {&CreateVarn, &ReleaseVarn, &IsVarn}); });
}

// ---- the table -----------------------------------------------------------------

struct Row {
    LUX_MUTEX_T lock;
    uint32_t count = 0;
    std::atomic<ICommandInterface*> entries[kCommandTableColumns] = {};
    // Created the first time an entry is used, kept until unload.
    std::atomic<CLuxMutex*> entryLocks[kCommandTableColumns] = {};
};

struct Table {
    Row* rows;
    std::atomic<uint32_t> cursor{0};

    Table() : rows(new Row[kCommandTableRows])
    {
        for (int i = 0; i < kCommandTableRows; ++i)
            LUX_MutexCreate(&rows[i].lock);
    }
    ~Table()
    {
        for (int i = 0; i < kCommandTableRows; ++i) {
            LUX_MutexDestroy(&rows[i].lock);
            for (auto& entryLock : rows[i].entryLocks)
                delete entryLock.load();
        }
        delete[] rows;
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
};

Table& TheTable()
{
    // Allocated once and never freed, so the table outlives other static objects that may still
    // close links during process exit.
    static Table& table = *new Table();
    return table;
}

// Negative ids, including -1, are rejected, and so are rows past the table; the column needs no
// check because it is masked.
bool IdInRange(int id) { return id >= 0 && (id >> 12) < kCommandTableRows; }

std::atomic<LinkUseHook> g_linkUseHook{nullptr};

// The object of an id, logging and setting error 17 when there is none.
ICommandInterface* Lookup(int id)
{
    ICommandInterface* object = FindCommandInstance(id);
    if (object == nullptr) {
        // -1 is the usual "no link" id, so looking it up sets the error without a log line.
        if (id != -1)
            SDK_LOG(LOG_LEVEL_ERR, "cmd %x col %d row %d", unsigned(id), id & (kCommandTableColumns - 1), id >> 12);
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return nullptr;
    }
    // Test hook, run with the id on every successful lookup.
    if (LinkUseHook hook = g_linkUseHook.load(std::memory_order_relaxed))
        hook(id);
    return object;
}

CLuxMutex* EntryLock(int id)
{
    if (!IdInRange(id))
        return nullptr;
    return TheTable().rows[id >> 12].entryLocks[id & (kCommandTableColumns - 1)].load();
}

// Ends callbacks, traffic and the receive thread of a link, then closes it.
void ShutLink(ICommandInterface* object, bool close)
{
    // Callbacks are disabled first so none fire while the socket is torn down; destroying the
    // socket then lets the receive thread end before the callback is cleared.
    object->EnableCallBack(0);
    object->DestroySocket();
    object->SetRecvDataCallBack(nullptr, nullptr);
    if (close)
        object->CloseConnection();
}

} // namespace

int RegisterCommandInstanceCreator(int slot, const CommandInstanceCreator& creator)
{
    if (slot < 0 || slot >= COMMAND_INSTANCE_SLOTS || creator.create == nullptr || creator.release == nullptr ||
        creator.typeCheck == nullptr)
        return -1;
    Registry& r = Creators();
    std::lock_guard<std::mutex> lock(r.lock);
    r.slots[slot] = creator;
    return 0;
}

ICommandInterface* CreateCommandInstance(const LinkParam* param)
{
    EnsureRegistered();
    if (param == nullptr) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return nullptr;
    }
    int slot = COMMAND_INSTANCE_VARN;
    // RTSP is chosen only for a stream command with link type 4 or above and an RTSP creator
    // registered; e.g. link type 4 with no RTSP part linked in falls back to the default instance.
    if (linkwire::IsStreamCommand(param->command) && param->linkType >= 4 &&
        CreatorOf(COMMAND_INSTANCE_RTSP).create != nullptr)
        slot = COMMAND_INSTANCE_RTSP;
    const CommandInstanceCreator creator = CreatorOf(slot);
    if (creator.create == nullptr) {
        LinkSetLastError(ZAN_ERR_PROGRAM_EXCEPTION);
        return nullptr;
    }
    return creator.create();
}

int DestroyCommandInstance(ICommandInterface* object)
{
    EnsureRegistered();
    if (object != nullptr) {
        // Each registered type is asked in turn; the first whose typeCheck returns 0 releases the
        // object. Null or an object no type claims gives ZAN_ERR_PARAMETER and -1.
        for (int slot : {COMMAND_INSTANCE_VARN, COMMAND_INSTANCE_RTSP}) {
            const CommandInstanceCreator creator = CreatorOf(slot);
            if (creator.typeCheck != nullptr && creator.typeCheck(object) == 0) {
                creator.release(object);
                return 0;
            }
        }
    }
    LinkSetLastError(ZAN_ERR_PARAMETER);
    return -1;
}

int EnterCommandInstance(ICommandInterface* object, uint32_t* id)
{
    Table& t = TheTable();
    // Walk every row once from the one after the cursor, so a free entry
    // anywhere in the table is found.
    Row* row = nullptr;
    int rowIndex = 0;
    for (int tries = 0; tries < kCommandTableRows; ++tries) {
        // Each try advances the shared cursor, so concurrent callers start from different rows;
        // the row lock is held from the free check until the entry is filled.
        rowIndex = int((t.cursor.fetch_add(1) + 1) % kCommandTableRows);
        Row& candidate = t.rows[rowIndex];
        LUX_MutexLock(&candidate.lock);
        if (candidate.count < uint32_t(kCommandTableColumns)) {
            row = &candidate;
            break;
        }
        LUX_MutexUnlock(&candidate.lock);
    }
    if (row == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "over the max command array!");
        return -1;
    }
    int column = 0;
    while (column < kCommandTableColumns && row->entries[column].load() != nullptr)
        ++column;
    // Reached only when the count says a column is free but every entry is taken; the row lock is
    // released before returning.
    if (column == kCommandTableColumns) {   // the count and the entries disagree
        LUX_MutexUnlock(&row->lock);
        SDK_LOG(LOG_LEVEL_ERR, "over the max command array!");
        return -1;
    }
    // The entry lock is stored before the object, so any thread that finds the object through the
    // id also finds its lock.
    if (row->entryLocks[column].load() == nullptr)
        row->entryLocks[column].store(new CLuxMutex);
    row->entries[column].store(object);
    ++row->count;
    *id = uint32_t(rowIndex * kCommandTableColumns + column);
    LUX_MutexUnlock(&row->lock);
    return 0;
}

ICommandInterface* RemoveCommandInstance(int id)
{
    if (!IdInRange(id))
        return nullptr;
    Row& row = TheTable().rows[id >> 12];
    CLuxAutoLock lock(&row.lock);
    // The exchange hands the object to one caller only; the count drops only when an entry was
    // actually cleared.
    ICommandInterface* object = row.entries[id & (kCommandTableColumns - 1)].exchange(nullptr);
    if (object != nullptr)
        --row.count;
    return object;
}

ICommandInterface* FindCommandInstance(int id)
{
    if (!IdInRange(id))
        return nullptr;
    // Read without the row lock; callers that must not race with a close go through the entry
    // lock, as ShutCommandConnection does.
    return TheTable().rows[id >> 12].entries[id & (kCommandTableColumns - 1)].load();
}

int OpenCommandConnection(LinkParam* param, RecvDataCallBack callback, void* user, uint32_t* id)
{
    if (param == nullptr || id == nullptr) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    ICommandInterface* object = CreateCommandInstance(param);
    if (object == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[OpenCommandConnection] CreateCommandInstance failed! cmd=%#x, sys_err=%d", param->command, errno);
        LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    int rc;
    // A device-opened socket is attached only when the link type is not 1; otherwise the link
    // connects itself and the callback is installed after a successful open.
    const bool attach = param->attach != 0 && param->linkType != 1;
    if (attach) {
        rc = object->AttachSocket(param, param->socket, callback, user);
    } else {
        rc = object->OpenConnection(param);
        if (rc == 0) {
            rc = object->SetRecvDataCallBack(callback, user);
            if (rc != 0)
                object->CloseConnection();
        }
    }
    if (rc != 0) {
        // The error is saved first because DestroyCommandInstance may overwrite it.
        const uint32_t error = LinkGetLastError();
        DestroyCommandInstance(object);
        LinkSetLastError(error);
        return -1;
    }
    uint32_t entered = 0;
    if (EnterCommandInstance(object, &entered) != 0) {
        // No id to hand out: the link must not live on unseen.
        ShutLink(object, true);
        DestroyCommandInstance(object);
        LinkSetLastError(ZAN_ERR_MAX_NUM);
        return -1;
    }
    if (!attach)
        SDK_LOG(LOG_LEVEL_INF, "[OpenCommandConnection] OpenConnection OK, this=%p, cmd_id=%#x", static_cast<void*>(object), entered);
    *id = entered;
    return 0;
}

namespace {

// Stops the link of `id` (its socket shut, its threads ended) and, with
// `close`, removes and destroys the instance, all under the entry's lock.
int ShutCommandConnection(int id, bool close)
{
    // Lookup sets error 17 for an unknown id and runs the test hook before the entry lock is
    // taken.
    if (Lookup(id) == nullptr)
        return -1;
    CLuxAutoLock lock(EntryLock(id)->Get());
    // Checked again under the lock because another closer may have removed the entry while this
    // thread waited.
    ICommandInterface* object = FindCommandInstance(id);
    if (object == nullptr) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    ShutLink(object, close);
    if (close) {
        RemoveCommandInstance(id);
        DestroyCommandInstance(object);
    }
    return 0;
}

} // namespace

void SetLinkUseHookForTest(LinkUseHook hook) { g_linkUseHook = hook; }

// Stops traffic and receiving but leaves the instance in the table under the same id.
int StopCommandConnection(int id) { return ShutCommandConnection(id, false); }

int CloseCommandConnection(int id) { return ShutCommandConnection(id, true); }

int PauseCommandRecv(int id, int resume)
{
    // Each forwarding call below returns -1 with error 17 when the id has no instance, otherwise
    // the instance's own result.
    ICommandInterface* o = Lookup(id);
    return o != nullptr ? o->PauseRecv(resume) : -1;
}

int SetCommandConnectParam(int id, LinkParam* param)
{
    ICommandInterface* o = Lookup(id);
    return o != nullptr ? o->SetConnectParam(param) : -1;
}

int EnableCommandCallBack(int id, int flag)
{
    ICommandInterface* o = Lookup(id);
    return o != nullptr ? o->EnableCallBack(flag) : -1;
}

int SendCommandWithRecv(int id, uint32_t command, SendBuffer* payload, CommandRecvParam* recv)
{
    ICommandInterface* o = Lookup(id);
    if (o == nullptr)
        return -1;
    SDK_LOG(LOG_LEVEL_INF, "[SendCommandWithRecv] this=%p, cmd_id=%#x, cmd=%#x", static_cast<void*>(o), unsigned(id), command);
    return o->SendHeaderWithRecv(command, payload, recv);
}

int SendCommandWithoutRecv(int id, uint32_t command, SendBuffer* payload)
{
    ICommandInterface* o = Lookup(id);
    return o != nullptr ? o->SendHeaderWithoutRecv(command, payload) : -1;
}

int SendCommandContentWithRecv(int id, SendBuffer* content, CommandRecvParam* recv)
{
    ICommandInterface* o = Lookup(id);
    return o != nullptr ? o->SendContentWithRecv(content, recv) : -1;
}

int SendCommandContentWithoutRecv(int id, SendBuffer* content, int timeoutMs)
{
    ICommandInterface* o = Lookup(id);
    return o != nullptr ? o->SendContentWithoutRecv(content, timeoutMs) : -1;
}

int RetryCommandContentWithoutRecv(int id, SendBuffer* content, int timeoutMs)
{
    ICommandInterface* o = Lookup(id);
    return o != nullptr ? o->RetryContentWithoutRecv(content, timeoutMs) : -1;
}

int IncreaseCommandSocketBuffer(int id, int sendFactor, int recvFactor)
{
    ICommandInterface* o = Lookup(id);
    return o != nullptr ? o->IncreaseSocketBuffer(sendFactor, recvFactor) : -1;
}

int DecreaseCommandSocketBuffer(int id, int sendDivisor, int recvDivisor)
{
    ICommandInterface* o = Lookup(id);
    return o != nullptr ? o->DecreaseSocketBuffer(sendDivisor, recvDivisor) : -1;
}

int SetCommandRecvTimeOut(int id, int ms)
{
    ICommandInterface* o = Lookup(id);
    return o != nullptr ? o->SetRecvTimeOut(ms) : -1;
}

int AbandonCommandData(int id)
{
    ICommandInterface* o = Lookup(id);
    return o != nullptr ? o->AbandonDataInSocketBuffer() : -1;
}
