// Pass-through QoS clients: a table of clients, each with its raw-data
// callback; packets go straight through on the caller's thread.
#include "tideguard.h"

#include <array>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "halvex/export_guard.h"

namespace {

// Per-client state; each lives in a shared_ptr, so a caller that got it from Find keeps it alive
// while destroy or the last fini drops the table's reference.
struct Client {
    std::mutex mu; // serialises delivery with callback changes and destroy
    VARN_QOS_RAW_CB raw = nullptr;
    void* user = nullptr;
    int32_t mode = VARN_QOS_MODE_PASS;
    // packets and bytes count every accepted packet, delivered only those whose callback returned;
    // mode mirrors the field above for get_qos_info.
    VARN_QOS_INFO info{};
};

std::shared_mutex g_mu; // guards the table and the init count
// Number of unmatched inits; while it is 0 every client entry fails, with VARN_QOS_E_NOT_INIT
// except create, which returns VARN_QOS_E_FAILED.
int g_initCount = 0;
// Slot i holds client index i; a null slot is free and create takes the lowest free one.
std::array<std::shared_ptr<Client>, VARN_QOS_MAX_CLIENTS> g_clients;

// The client at `index`, or null; sets `err` accordingly.
std::shared_ptr<Client> Find(int32_t index, int32_t& err)
{
    std::shared_lock lk(g_mu);
    // Checked before the range, so an out-of-range index before init reports VARN_QOS_E_NOT_INIT.
    if (g_initCount == 0) {
        err = VARN_QOS_E_NOT_INIT;
        return nullptr;
    }
    if (index < 0 || index >= VARN_QOS_MAX_CLIENTS) {
        err = VARN_QOS_E_INVALID_ARG;
        return nullptr;
    }
    // The shared_ptr is copied out under the shared lock, so the client cannot be freed while the
    // caller works on it after the lock is released.
    auto c = g_clients[size_t(index)];
    err = c ? VARN_QOS_E_OK : VARN_QOS_E_NO_SESSION;
    return c;
}

} // namespace

extern "C" {

int32_t varn_qos_lib_init(void)
{
    return halvex::GuardExport<int32_t>(VARN_QOS_E_FAILED, [&]() -> int32_t {
        std::unique_lock lk(g_mu);
        ++g_initCount;
        return VARN_QOS_E_OK;
    });
}

int32_t varn_qos_lib_fini(void)
{
    return halvex::GuardExport<int32_t>(VARN_QOS_E_FAILED, [&]() -> int32_t {
        std::unique_lock lk(g_mu);
        if (g_initCount == 0)
            return VARN_QOS_E_NOT_INIT;
        // Only the last fini clears the table: two inits then one fini leave every client in
        // place.
        if (--g_initCount == 0)
            for (auto& c : g_clients)
                c.reset();
        return VARN_QOS_E_OK;
    });
}

int32_t varn_qos_client_create(const VARN_QOS_CLIENT_PARAM* param)
{
    return halvex::GuardExport<int32_t>(VARN_QOS_E_FAILED, [&]() -> int32_t {
        // Null param or a limit above 1024 returns VARN_QOS_E_FAILED, not VARN_QOS_E_INVALID_ARG.
        if (!param || param->reorderDepth > 1024 || param->resendLimit > 1024)
            return VARN_QOS_E_FAILED;
        std::unique_lock lk(g_mu);
        if (g_initCount == 0)
            return VARN_QOS_E_FAILED;
        // Linear scan for the lowest null slot; with all 512 taken the result is
        // VARN_QOS_E_FAILED.
        for (size_t i = 0; i < g_clients.size(); ++i) {
            if (!g_clients[i]) {
                try {
                    g_clients[i] = std::make_shared<Client>();
                } catch (...) {
                    return VARN_QOS_E_FAILED;
                }
                return int32_t(i);
            }
        }
        return VARN_QOS_E_FAILED;
    });
}

int32_t varn_qos_client_destroy(int32_t index)
{
    return halvex::GuardExport<int32_t>(VARN_QOS_E_FAILED, [&]() -> int32_t {
        int32_t err;
        auto c = Find(index, err);
        if (!c)
            return err;
        {
            // The slot is cleared only if it still holds this client: between Find and this lock a
            // concurrent destroy, or a last fini followed by a create, may have put another client
            // under the same index.
            std::unique_lock lk(g_mu);
            if (g_clients[size_t(index)] == c)
                g_clients[size_t(index)].reset();
        }
        std::lock_guard wait(c->mu); // a delivery in progress ends before destroy returns
        // A packet call that already got this client from Find and takes mu after this counts its
        // packet but delivers nothing.
        c->raw = nullptr;
        return VARN_QOS_E_OK;
    });
}

int32_t varn_qos_client_add_pacekt(int32_t index, const uint8_t* data, uint32_t len)
{
    return halvex::GuardExport<int32_t>(VARN_QOS_E_FAILED, [&]() -> int32_t {
        // Checked before Find, so null data or zero length gives VARN_QOS_E_INVALID_ARG even for
        // an unknown index or before init.
        if (!data || len == 0)
            return VARN_QOS_E_INVALID_ARG;
        int32_t err;
        auto c = Find(index, err);
        if (!c)
            return err;
        // The callback runs with mu held; std::mutex is not recursive, so a callback must not call
        // set_cb, set_mode, get_qos_info or destroy for its own index on the same thread.
        std::lock_guard lk(c->mu);
        ++c->info.packets;
        c->info.bytes += len;
        if (c->raw) {
            c->raw(index, const_cast<uint8_t*>(data), len, c->user);
            // Counted only after the callback returns; if it throws, the lock_guard releases mu on
            // unwind, the entry returns VARN_QOS_E_FAILED, and packets and bytes already include
            // the packet.
            ++c->info.delivered;
        }
        return VARN_QOS_E_OK;
    });
}

int32_t varn_qos_client_set_cb_for_raw_data(int32_t index, VARN_QOS_RAW_CB cb, void* user)
{
    return halvex::GuardExport<int32_t>(VARN_QOS_E_FAILED, [&]() -> int32_t {
        int32_t err;
        auto c = Find(index, err);
        if (!c)
            return err;
        std::lock_guard lk(c->mu);
        c->raw = cb;
        // A null callback also clears user, so no old context is kept without a callback.
        c->user = cb ? user : nullptr;
        return VARN_QOS_E_OK;
    });
}

int32_t varn_qos_client_set_mode(int32_t index, int32_t mode)
{
    return halvex::GuardExport<int32_t>(VARN_QOS_E_FAILED, [&]() -> int32_t {
        // Validated before Find; only 0 and 1 are accepted.
        if (mode != VARN_QOS_MODE_PASS && mode != VARN_QOS_MODE_RECEIVE)
            return VARN_QOS_E_INVALID_ARG;
        int32_t err;
        auto c = Find(index, err);
        if (!c)
            return err;
        std::lock_guard lk(c->mu);
        c->mode = mode;
        // Recorded in info as well so get_qos_info reports it; delivery in add does not consult
        // the mode.
        c->info.mode = uint32_t(mode);
        return VARN_QOS_E_OK;
    });
}

int32_t varn_qos_get_qos_info(int32_t index, VARN_QOS_INFO* info)
{
    return halvex::GuardExport<int32_t>(VARN_QOS_E_FAILED, [&]() -> int32_t {
        if (!info)
            return VARN_QOS_E_INVALID_ARG;
        int32_t err;
        auto c = Find(index, err);
        if (!c)
            return err;
        // Copied under mu, so the counters form one snapshot taken between deliveries.
        std::lock_guard lk(c->mu);
        *info = c->info;
        return VARN_QOS_E_OK;
    });
}

const char* varn_qos_get_err_string(int32_t err)
{
    // Static texts; any code outside the six defined ones gives "unknown error".
    switch (err) {
    case VARN_QOS_E_OK: return "no error";
    case VARN_QOS_E_FAILED: return "qos error";
    case VARN_QOS_E_INVALID_ARG: return "invalid arguments";
    case VARN_QOS_E_NO_SESSION: return "session not found";
    case VARN_QOS_E_NOT_INIT: return "lib not initialized";
    case VARN_QOS_E_NO_MEMORY: return "out of memory";
    default: return "unknown error";
    }
}

uint32_t varn_qos_lib_get_version(void) { return VARN_QOS_VERSION; }

} // extern "C"
