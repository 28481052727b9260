/*
 * Implements the engine's public calls for long-configuration sessions. Each start call first
 * requires Init to have raised the use count and needs a non-null out pointer. It then opens a
 * session slot, whose Init allocates the record ring, runs the command-specific start on that
 * session, and hands the slot index back as the handle. Calls on an existing session check the
 * index and then run on the session through WithSession, which holds the slot's lock. One engine
 * instance exists for the whole process.
 */
#include "longcfg/LongCfgEngine.h"

#include "ZANSDK.h"
#include "log/Log.h"

namespace {

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

// Shared by the three start variants. The first lambda prepares the slot and the second sends the
// request. When OpenSession fails, *session is left untouched and -1 is returned.
template <class StartFn>
int StartSession(int userId, int* session, StartFn&& start)
{
    // A use count of zero means Init has not been called, so no slot is taken and the error is an
    // order error.
    if (CLongCfgEngine::UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (session == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    const int index = CLongCfgEngine::OpenSession(
        userId, [](CLongCfgSession* s, int i) { return s->Init(i); },
        [&](CLongCfgSession* s, int) { return start(s); });
    if (index < 0)
        return -1;
    *session = index;
    return 0;
}

} // namespace

int CLongCfgEngine::StartLongCfg(int userId, uint32_t command, void* body, uint32_t length,
                                 LONG_CFG_DATA_CALLBACK callback, void* user, int* session)
{
    const int result = StartSession(userId, session, [&](CLongCfgSession* s) {
        return s->LongCfgStart(userId, command, body, length, callback, user);
    });
    return result;
}

int CLongCfgEngine::StartLongCfgWithState(int userId, uint32_t command, void* body, uint32_t length,
                                          LONG_CFG_STATE_CALLBACK callback, void* user, int* session)
{
    const int result = StartSession(userId, session, [&](CLongCfgSession* s) {
        return s->LongCfgStartWithState(userId, command, body, length, callback, user);
    });
    return result;
}

int CLongCfgEngine::StartLongCfgWithSession(int userId, uint32_t command, void* body, uint32_t length,
                                            LONG_CFG_SESSION_CALLBACK callback, void* user, int* session)
{
    const int result = StartSession(userId, session, [&](CLongCfgSession* s) {
        // The session callback is set before the start opens the link, so it is already in place
        // when the first answer arrives. The data callback is passed as null, which keeps the
        // status-list rule that exactly one of the two callbacks is set.
        s->SetSessionCallBack(callback);
        return s->LongCfgStart(userId, command, body, length, nullptr, user);
    });
    return result;
}

int CLongCfgEngine::GetNextLongCfg(int session, void* buffer, uint32_t length, uint32_t* status)
{
    // An index that fails the check returns -1 before the buffer and status pointers are looked
    // at.
    if (CheckSessionIndex(session) != 0)
        return -1;
    if (buffer == nullptr || status == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return WithSession(session, [&](CLongCfgSession* s) { return s->GetNext(buffer, length, status); });
}

int CLongCfgEngine::CloseLongCfg(int session)
{
    if (CheckSessionIndex(session) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "CLongCfgEngine::CloseLongCfg, Wrong session index[%d]", session);
        return -1;
    }
    SDK_LOG(LOG_LEVEL_DBG, "CLongCfgEngine::CloseLongCfg[%d]", session);
    return CloseSession(session);
}

int CLongCfgEngine::GetLongCfgState(int session, uint32_t* state)
{
    if (CheckSessionIndex(session) != 0)
        return -1;
    if (state == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return WithSession(session, [&](CLongCfgSession* s) {
        *state = s->GetState();
        return 0;
    });
}

int CLongCfgEngine::AttachLongCfgLink(int userId, int session, int socket)
{
    // Reached from the push attach with a copy of the socket the device opened, so the session's
    // link runs on that connection.
    return WithSession(session, [&](CLongCfgSession* s) {
        // A session that already runs a link keeps it: an attach can neither
        // take it over nor end it, whoever names it.
        if (s->HasLink()) {
            SetError(ZAN_ERR_ORDER);
            return -1;
        }
        if (s->AttachLink(userId, socket) == 0)
            return 0;
        SDK_LOG(LOG_LEVEL_ERR, "CLongCfgEngine::AttachLongCfgLink session[%d] user[%d] failed", session, userId);
        // Still under the slot's lock, so the close cannot reach a session
        // opened in this slot meanwhile.
        CloseSession(session);
        return -1;
    });
}

CLongCfgEngine* GetLongCfgEngine()
{
    // Built on first use and never deleted, so every caller gets the same engine for the life of
    // the process.
    static CLongCfgEngine* engine = new CLongCfgEngine();
    return engine;
}

namespace {
// Built at load, so the module is registered for logouts from the start.
struct EngineAtLoad {
    EngineAtLoad() { GetLongCfgEngine(); }
} g_engineAtLoad;
} // namespace
