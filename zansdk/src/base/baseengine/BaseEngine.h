// The engine and session frame of every module: one session table per
// module, allocation by index, destruction by index and the forced close of
// all sessions of a user. A module is
//
//   class CMyEngine : public CMyInterface,
//                     public CBaseModule<CMySession, MODULE_X, CMySession, 512> { ... };
//
// whose sessions derive from CBaseSession<CMySession>. The table holds
// `Session` pointers and AllocSession constructs `Impl` objects, so a module
// may keep a base class in its table and create a derived one.
//
// Slot life: free -> allocated (session created, user -1) -> started (user id
// stored) -> closing (user -1) -> free. Everything that ends a session runs
// under the slot's lock and first sets the slot's user to -1, so a second
// closer sees -1 and backs off.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <typeinfo>

#include "baseengine/ModuleRegistry.h"
#include "globalctrl/GlobalCtrl.h"
#include "halvex/scope_exit.h"
#include "log/Log.h"
#include "lux.h"

inline constexpr uint32_t kErrBaseEngineOrder = 12;
inline constexpr uint32_t kErrBaseEngineParameter = 17;
inline constexpr uint32_t kErrBaseEngineAlloc = 41;
inline constexpr uint32_t kErrBaseEngineMaxNum = 46;

template <class Session>
class CBaseSession {
public:
    virtual ~CBaseSession() = default;
    virtual int GetUserID() = 0;
    virtual int Stop() = 0;
    virtual int Fini() = 0;
};

template <class Session, int ModuleIdV, class Impl, int MaxSessions>
class CBaseModule {
    static_assert(MaxSessions > 0 && MaxSessions <= 65535, "session limit");
    static_assert(ModuleIdV >= 0 && ModuleIdV < MODULE_COUNT, "module id");

public:
    static constexpr int kModuleId = ModuleIdV;
    static constexpr int kMaxSessions = MaxSessions;

    CBaseModule()
    {
        (void)&s_registrar;
        State();
    }
    virtual ~CBaseModule() = default;
    CBaseModule(const CBaseModule&) = delete;
    CBaseModule& operator=(const CBaseModule&) = delete;

    // Engine Init and Fini (the module interface's slots 1 and 2).
    static int EngineInit()
    {
        State().useCount.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }
    static int EngineFini() { return 0; }

    // Takes a free slot and creates a session object in it; 0 with the index
    // in `index`, or -1 with the last error set (46 table full, 41 no memory).
    static int AllocSession(int* index)
    {
        ModuleState& s = State();
        if (index == nullptr) {
            GetGlobalCtrl()->SetLastError(kErrBaseEngineParameter);
            return -1;
        }
        LUX_MutexLock(&s.tableLock);
        if (s.sessionCount.load(std::memory_order_acquire) >= static_cast<uint32_t>(MaxSessions)) {
            LUX_MutexUnlock(&s.tableLock);
            GetGlobalCtrl()->SetLastError(kErrBaseEngineMaxNum);
            return -1;
        }
        *index = -1;
        for (int probe = 0; probe < MaxSessions; ++probe) {
            // The search starts after the index handed out last, so a freed
            // slot is reused only when a later search reaches it again.
            const int candidate = s.lastIndex < 0 ? 0 : (s.lastIndex + 1) % MaxSessions;
            s.lastIndex = candidate;
            if (s.sessions[candidate].load(std::memory_order_acquire) != nullptr)
                continue;
            Session* session = Create();
            if (session == nullptr) {
                SDK_LOG(LOG_LEVEL_ERR, "AllocSession alloc _M_KerSession_[%d] failed", candidate);
                LUX_MutexUnlock(&s.tableLock);
                GetGlobalCtrl()->SetLastError(kErrBaseEngineAlloc);
                return -1;
            }
            if (!s.slotLockCreated[candidate].load(std::memory_order_acquire)) {
                LUX_MutexCreate(&s.slotLocks[candidate]);
                s.slotLockCreated[candidate].store(true, std::memory_order_release);
            }
            s.sessions[candidate].store(session, std::memory_order_release);
            s.sessionCount.fetch_add(1, std::memory_order_acq_rel);
            *index = candidate;
            LUX_MutexUnlock(&s.tableLock);
            SDK_LOG(LOG_LEVEL_DBG, "BaseEngine[%s / %d / %d]::AllocSession[%d] get instance[%p]", s.typeName,
                    static_cast<int>(s.sessionCount.load()), static_cast<int>(s.useCount.load()), candidate,
                    static_cast<void*>(session));
            return 0;
        }
        LUX_MutexUnlock(&s.tableLock);
        SDK_LOG(LOG_LEVEL_ERR, "BaseEngine[%s/ %d / %d / %d]::AllocSession find position failed, serious problem!!!",
                s.typeName, MaxSessions, static_cast<int>(s.sessionCount.load()), static_cast<int>(s.useCount.load()));
        GetGlobalCtrl()->SetLastError(kErrBaseEngineAlloc);
        return -1;
    }

    // Undoes an allocation whose session never started.
    static int FreeSession(int index)
    {
        ModuleState& s = State();
        SDK_LOG(LOG_LEVEL_INF, "BaseEngine[%s / %d / %d / %d]::FreeSession[%d]", s.typeName, MaxSessions,
                static_cast<int>(s.sessionCount.load()), static_cast<int>(s.useCount.load()), index);
        if (index < 0 || index >= MaxSessions) {
            GetGlobalCtrl()->SetLastError(kErrBaseEngineParameter);
            return -1;
        }
        if (s.sessions[index].load(std::memory_order_acquire) == nullptr) {
            GetGlobalCtrl()->SetLastError(kErrBaseEngineOrder);
            return -1;
        }
        CLuxAutoLock slot(&s.slotLocks[index]);
        DestroySessionByIndex(index);
        return 0;
    }

    // Destroys the session object of a slot (the caller holds the slot's
    // lock or owns the slot otherwise).
    static int DestroySessionByIndex(int index)
    {
        ModuleState& s = State();
        if (index < 0 || index >= MaxSessions)
            return -1;
        LUX_MutexLock(&s.tableLock);
        Session* session = s.sessions[index].load(std::memory_order_acquire);
        if (session == nullptr) {
            LUX_MutexUnlock(&s.tableLock);
            SDK_LOG(LOG_LEVEL_DBG, "BaseEngine[%s / %d / %d / %d]::DestroySessionByIndex[%d] but ptr's NULL",
                    s.typeName, MaxSessions, static_cast<int>(s.sessionCount.load()),
                    static_cast<int>(s.useCount.load()), index);
            return -1;
        }
        s.users[index].store(-1, std::memory_order_release);
        s.sessions[index].store(nullptr, std::memory_order_release);
        s.sessionCount.fetch_sub(1, std::memory_order_acq_rel);
        LUX_MutexUnlock(&s.tableLock);
        SDK_LOG(LOG_LEVEL_DBG, "BaseEngine[%s / %d / %d / %d]::DestroySessionByIndex[%d] instance[%p]", s.typeName,
                MaxSessions, static_cast<int>(s.sessionCount.load()), static_cast<int>(s.useCount.load()), index,
                static_cast<void*>(session));
        delete session;
        return 0;
    }

    // The opening sequence every module's open operation follows: `init`
    // (session, index) prepares the session, `start` (session, index) starts
    // it; each returns 0 or -1 with the last error set. The index, or -1.
    template <class InitFn, class StartFn>
    static int OpenSession(int userId, InitFn&& init, StartFn&& start)
    {
        ModuleState& s = State();
        if (s.useCount.load(std::memory_order_acquire) == 0) {
            GetGlobalCtrl()->SetLastError(kErrBaseEngineOrder);
            return -1;
        }
        int index = -1;
        if (AllocSession(&index) != 0)
            return -1;
        Session* session = s.sessions[index].load(std::memory_order_acquire);
        if (init(session, index) != 0) {
            uint32_t error = 0;
            GetGlobalCtrl()->GetLastError(&error);
            FreeSession(index);
            GetGlobalCtrl()->SetLastError(error);
            return -1;
        }
        if (start(session, index) != 0) {
            uint32_t error = 0;
            GetGlobalCtrl()->GetLastError(&error);
            session->Fini();
            DestroySessionByIndex(index);
            GetGlobalCtrl()->SetLastError(error);
            return -1;
        }
        s.users[index].store(userId, std::memory_order_release);
        return index;
    }

    // The closing sequence: 0, or -1 (12 not started or empty slot, 17 index
    // out of range; -1 without a new error when another thread is closing it).
    static int CloseSession(int index)
    {
        if (CheckSessionIndex(index) != 0)
            return -1;
        ModuleState& s = State();
        CLuxAutoLock slot(&s.slotLocks[index]);
        Session* session = s.sessions[index].load(std::memory_order_acquire);
        if (session == nullptr || s.users[index].load(std::memory_order_acquire) == -1)
            return -1;
        s.users[index].store(-1, std::memory_order_release);
        session->Stop();
        session->Fini();
        DestroySessionByIndex(index);
        DecUseCount();
        return 0;
    }

    // Closes every session of `userId` (-1: every session, started or not).
    // Registered with the module registry under the module id.
    static int DestroySessionsOfUser(int userId)
    {
        ModuleState& s = State();
        int remaining = static_cast<int>(s.sessionCount.load(std::memory_order_acquire));
        for (int index = 0; index < MaxSessions && remaining > 0; ++index) {
            if (s.sessions[index].load(std::memory_order_acquire) == nullptr)
                continue;
            if (userId != -1 && s.users[index].load(std::memory_order_acquire) != userId)
                continue;
            CLuxAutoLock slot(&s.slotLocks[index]);
            Session* session = s.sessions[index].load(std::memory_order_acquire);
            const int owner = s.users[index].load(std::memory_order_acquire);
            if (session == nullptr || (userId != -1 && owner != userId))
                continue;
            s.users[index].store(-1, std::memory_order_release);
            session->Stop();
            session->Fini();
            DestroySessionByIndex(index);
            DecUseCount();
            SDK_LOG(LOG_LEVEL_DBG, "force close [%s][type:%u] link[%u] of user[%d]", s.typeName,
                    static_cast<unsigned>(ModuleIdV), static_cast<unsigned>(index), userId);
            --remaining;
        }
        return 0;
    }

    // The session of a slot, or null. Valid while the caller holds the
    // slot's lock or otherwise knows the session cannot be closed meanwhile.
    static Session* GetSession(int index)
    {
        if (index < 0 || index >= MaxSessions)
            return nullptr;
        return State().sessions[index].load(std::memory_order_acquire);
    }
    // The user id that owns a started session; -1 while free, opening or closing.
    static int GetSessionUser(int index)
    {
        if (index < 0 || index >= MaxSessions)
            return -1;
        return State().users[index].load(std::memory_order_acquire);
    }
    // The slot's lock; null for an index out of range or a slot never used.
    static LUX_MUTEX_T* SlotLock(int index)
    {
        ModuleState& s = State();
        if (index < 0 || index >= MaxSessions || !s.slotLockCreated[index].load(std::memory_order_acquire))
            return nullptr;
        return &s.slotLocks[index];
    }
    static uint32_t SessionCount() { return State().sessionCount.load(std::memory_order_acquire); }
    static uint32_t UseCount() { return State().useCount.load(std::memory_order_acquire); }
    static const char* TypeName() { return State().typeName; }

    // Runs `op` on the started session of a slot under the slot's lock, so
    // that a concurrent close cannot free the session meanwhile: op's result,
    // or -1 after the common checks fail or with 12 while the slot has no
    // started session.
    template <class Op>
    static int WithSession(int index, Op&& op)
    {
        if (CheckSessionIndex(index) != 0)
            return -1;
        LUX_MUTEX_T* slot = SlotLock(index);
        if (slot == nullptr) {
            GetGlobalCtrl()->SetLastError(kErrBaseEngineOrder);
            return -1;
        }
        CLuxAutoLock lock(slot);
        Session* session = GetSession(index);
        if (session == nullptr || GetSessionUser(index) == -1) {
            GetGlobalCtrl()->SetLastError(kErrBaseEngineOrder);
            return -1;
        }
        return op(session);
    }

    // Runs `op` on the started session of a slot outside the slot's lock,
    // for an operation that waits: the session is entered (its Enter())
    // under the lock and left (Leave()) after op, also when op throws. Nothing waits behind the
    // lock meanwhile; the session's stop refuses new entries, ends op's
    // waits where it can and waits for op to leave. op's result, or -1 with
    // 12 when the slot has no started session or the session is stopping.
    template <class Op>
    static int UseSession(int index, Op&& op)
    {
        Session* entered = nullptr;
        const int rc = WithSession(index, [&](Session* session) {
            if (!session->Enter()) {
                GetGlobalCtrl()->SetLastError(kErrBaseEngineOrder);
                return -1;
            }
            entered = session;
            return 0;
        });
        if (rc != 0)
            return -1;
        halvex::ScopeExit leave([entered] { entered->Leave(); });
        return op(entered);
    }

    // UseSession for operations of a session that never overlapped: each
    // waits for its turn (the session's TakeTurn, at most `wait`), so a
    // session's messages keep the order of their operations. -1 with 12
    // when the turn did not come within `wait` or the session is stopping.
    template <class Op>
    static int UseSessionInTurn(int index, std::chrono::milliseconds wait, Op&& op)
    {
        return UseSession(index, [&](Session* session) {
            if (!session->TakeTurn(wait)) {
                GetGlobalCtrl()->SetLastError(kErrBaseEngineOrder);
                return -1;
            }
            halvex::ScopeExit giveTurn([session] { session->GiveTurn(); });
            return op(session);
        });
    }

    // The common checks of an operation on an existing session: module
    // started (12), index in range (17), a session in the slot (12).
    static int CheckSessionIndex(int index)
    {
        ModuleState& s = State();
        if (s.useCount.load(std::memory_order_acquire) == 0) {
            GetGlobalCtrl()->SetLastError(kErrBaseEngineOrder);
            return -1;
        }
        if (index < 0 || index >= MaxSessions) {
            GetGlobalCtrl()->SetLastError(kErrBaseEngineParameter);
            return -1;
        }
        if (s.sessions[index].load(std::memory_order_acquire) == nullptr) {
            GetGlobalCtrl()->SetLastError(kErrBaseEngineOrder);
            return -1;
        }
        return 0;
    }

private:
    struct ModuleState {
        ModuleState()
        {
            LUX_MutexCreate(&tableLock);
            for (auto& user : users)
                user.store(-1, std::memory_order_relaxed);
            for (auto& session : sessions)
                session.store(nullptr, std::memory_order_relaxed);
            typeName = typeid(Impl).name();
            RegisterModuleCallBack(ModuleIdV, &CBaseModule::DestroySessionsOfUser);
        }
        // Sessions still in the table are left alone at unload.
        ~ModuleState()
        {
            for (int i = 0; i < MaxSessions; ++i) {
                if (slotLockCreated[i].load())
                    LUX_MutexDestroy(&slotLocks[i]);
            }
            LUX_MutexDestroy(&tableLock);
        }

        std::atomic<Session*> sessions[MaxSessions];
        std::atomic<uint32_t> sessionCount{0};
        int lastIndex = -1;  // guarded by tableLock
        std::atomic<uint32_t> useCount{0};
        LUX_MUTEX_T tableLock{};
        LUX_MUTEX_T slotLocks[MaxSessions]{};
        std::atomic<bool> slotLockCreated[MaxSessions]{};  // set under tableLock
        std::atomic<int> users[MaxSessions];
        const char* typeName = "";
    };

    static ModuleState& State()
    {
        static ModuleState* state = new ModuleState();
        return *state;
    }

    static Session* Create()
    {
        // A pooled session class has a non-throwing operator new that gives
        // null when its pool is full; a plain one throws.
        try {
            return new Impl();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    static void DecUseCount()
    {
        std::atomic<uint32_t>& count = State().useCount;
        uint32_t value = count.load(std::memory_order_acquire);
        while (value > 0 && !count.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel)) {
        }
    }

    // Registers the module at library load even when its engine is built on
    // first use, so that a logout reaches it.
    struct Registrar {
        Registrar() { State(); }
    };
    static inline Registrar s_registrar{};
};
