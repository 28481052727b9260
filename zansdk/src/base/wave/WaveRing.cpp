// Capture and playback objects: a ring of blocks, one worker thread each,
// paced by the wave clock so that every back-end runs at the real-time rate
// of its format (and tests can drive that time by hand).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "wave/WaveHost.h"
#include "wave/Wave.h"
#include "wave/WaveBackend.h"

namespace {

// Last-error codes handed to the host: a bad argument, a device that cannot be opened or started,
// and a failed allocation.
constexpr uint32_t kErrParameter = 17;
constexpr uint32_t kErrAudioDevice = 30;
constexpr uint32_t kErrAlloc = 41;

class SteadyClock final : public IWaveClock {
public:
    int64_t NowUs() override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // So large that WaitClock sleeps straight to the deadline, or until it is notified.
    int64_t MaxWaitUs() override { return INT64_MAX / 2; }
};

SteadyClock g_steady;
// Set by WaveSetClock; null means the steady clock. It is read on every wait, so a clock swapped
// in takes effect at the next wake.
std::atomic<IWaveClock*> g_clock{nullptr};

void SetError(uint32_t code) { WaveReportError(code); }

// avgBytesPerSec is the divisor in BlockUs and WaveBlockCount; no other field is checked.
bool UsableFormat(const WAVE_FORMAT* format)
{
    return format != nullptr && format->avgBytesPerSec != 0 && format->channels != 0;
}

// Waits (with `lock` held on entry and exit) until the wave clock reaches
// `deadline`; false as soon as `stop` is set.
bool WaitClock(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const bool& stop, int64_t deadline)
{
    // The clock is read again after every wake, because wait_for also returns on a notify, on a
    // spurious wake, or after MaxWaitUs.
    for (;;) {
        if (stop)
            return false;
        IWaveClock* clock = WaveGetClock();
        const int64_t now = clock->NowUs();
        if (now >= deadline)
            return true;
        // A clock driven by hand can return a short MaxWaitUs so that waiters poll it as its time
        // moves.
        const int64_t wait = std::min(deadline - now, clock->MaxWaitUs());
        cv.wait_for(lock, std::chrono::microseconds(wait));
    }
}

int64_t BlockUs(const WAVE_FORMAT& format, uint32_t blockSize)
{
    // Truncating: 320 bytes at 16000 bytes/s is 20000 us, and 100 bytes at 48000 bytes/s is 2083
    // us.
    return int64_t(blockSize) * 1000000 / int64_t(format.avgBytesPerSec);
}

} // namespace

// The worker reads block n into slot n mod blockCount once the clock passes start + (n+1) block
// durations, then passes it to the callback. The slot is overwritten blockCount blocks later.
struct CWaveIn {
    uint32_t blockCount = 0;
    uint32_t blockSize = 0;
    std::vector<std::vector<char>> blocks;
    std::atomic<bool> running{false};
    WaveInCallBack callback = nullptr;
    void* user = nullptr;
    WAVE_FORMAT format{};
    std::unique_ptr<IWaveCaptureDevice> device;
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;  // guarded by mu
    std::thread thread;
    int64_t start = 0;  // clock time of the creation

    void Run()
    {
        const int64_t blockUs = BlockUs(format, blockSize);
        std::unique_lock<std::mutex> lock(mu);
        // Deadlines come from the fixed start, not from the last wake, so late wakes do not add up
        // to drift. After a stall, WaitClock returns at once and the worker catches up with
        // back-to-back reads.
        for (uint64_t n = 0;; ++n) {
            if (!WaitClock(lock, cv, stop, start + int64_t(n + 1) * blockUs))
                break;
            // The read and the callback run without mu, so Destroy can set stop meanwhile; the
            // stop is seen at the next wait.
            lock.unlock();
            std::vector<char>& block = blocks[n % blockCount];
            // A failed read skips the callback, but its time slot still passes.
            if (device->Read(block.data(), blockSize) != 0)
                WAVE_LOG(WAVE_LOG_DBG, "waveIn read failed on [%s]", device->Name());
            else if (running.load())
                callback(block.data(), blockSize, user);
            lock.lock();
        }
    }
};

// WaveOut_Write fills slot written mod blockCount and marks it queued. The worker takes slots in
// that same order and plays a gained copy. It keeps the slot queued until its play time ends, then
// counts it in played.
struct CWaveOut {
    uint32_t blockCount = 0;
    uint32_t blockSize = 0;
    std::vector<std::vector<char>> blocks;
    std::vector<bool> queued;          // guarded by mu
    std::vector<int64_t> queuedAt;     // clock time of the write, guarded by mu
    bool open = false;
    WAVE_FORMAT format{};
    std::unique_ptr<IWavePlaybackDevice> device;
    // Volume 0..0xFFFF; 0xFFFF plays the data unchanged.
    std::atomic<uint32_t> gain{0xFFFF};
    // written mod blockCount picks the slot for the next write, and written minus played is the
    // number of blocks still queued.
    std::atomic<uint32_t> written{0};
    std::atomic<uint32_t> played{0};
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;  // guarded by mu
    std::thread thread;

    void Run()
    {
        const int64_t blockUs = BlockUs(format, blockSize);
        std::vector<char> scratch(blockSize);
        int64_t busyUntil = 0;
        std::unique_lock<std::mutex> lock(mu);
        // Strict ring order, matching WaveOut_Write, so the worker waits on the next slot even
        // when later ones are queued.
        for (uint32_t next = 0;; next = (next + 1) % blockCount) {
            cv.wait(lock, [&] { return stop || queued[next]; });
            if (stop)
                break;
            // The copy lets the gain be applied without altering the queued slot, which the writer
            // cannot touch while it is queued.
            std::memcpy(scratch.data(), blocks[next].data(), blockSize);
            lock.unlock();
            ApplyGain(scratch.data(), blockSize, gain.load());
            if (device->Write(scratch.data(), blockSize) != 0)
                WAVE_LOG(WAVE_LOG_DBG, "waveOut write failed on [%s]", device->Name());
            lock.lock();
            // The block stays queued while it plays: from its write, or the
            // end of the block before it, for one block's duration.
            busyUntil = std::max(busyUntil, queuedAt[next]) + blockUs;
            // With 20 ms blocks: a block written at 1000000 us is busy until 1020000. The next
            // block, written at 1005000, plays after it and is busy until 1040000. A stop during
            // this wait leaves the slot queued and uncounted.
            if (!WaitClock(lock, cv, stop, busyUntil))
                break;
            // Only now can WaveOut_Write reuse the slot; until then a full ring makes Write fail.
            queued[next] = false;
            played.fetch_add(1);
        }
    }

    // Scales each 16-bit sample in host byte order by value/0xFFFF, truncating toward zero; a
    // trailing odd byte is left alone. Value 0x8000 turns 1000 into 500. The int32 product cannot
    // overflow, since 32767*65535 < 2^31.
    static void ApplyGain(char* data, uint32_t bytes, uint32_t value)
    {
        if (value == 0xFFFF)
            return;
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            int16_t sample;
            std::memcpy(&sample, data + i, 2);
            sample = int16_t(int32_t(sample) * int32_t(value) / 0xFFFF);
            std::memcpy(data + i, &sample, 2);
        }
    }
};

uint32_t WaveBlockCount(uint32_t avgBytesPerSec, uint32_t blockSize)
{
    if (blockSize == 0)
        return 0;
    // Division comes first, so blocks per second is truncated: 16000 bytes/s in 320-byte blocks
    // gives 50 * kWaveRingMs / 1000. A block longer than a second gives 0.
    return avgBytesPerSec / blockSize * kWaveRingMs / 1000;
}

// No ownership is taken: the clock must outlive every wait on it. Null restores the steady clock.
void WaveSetClock(IWaveClock* clock) { g_clock.store(clock); }

IWaveClock* WaveGetClock()
{
    IWaveClock* clock = g_clock.load();
    return clock != nullptr ? clock : &g_steady;
}

// Validates, allocates the ring, opens the device, then starts the worker. Each failure frees what
// was made, sets a last error and returns null.
CWaveIn* WaveIn_Create(const WAVE_FORMAT* format, uint32_t blockSize, WaveInCallBack callback, void* user)
{
    if (!UsableFormat(format) || callback == nullptr || blockSize == 0) {
        SetError(kErrParameter);
        return nullptr;
    }
    auto* in = new (std::nothrow) CWaveIn();
    if (in == nullptr) {
        SetError(kErrAlloc);
        return nullptr;
    }
    in->callback = callback;
    in->user = user;
    in->blockSize = blockSize;
    in->format = *format;
    // Capture needs at least one slot for n mod blockCount.
    in->blockCount = std::max(WaveBlockCount(format->avgBytesPerSec, blockSize), 1u);
    try {
        in->blocks.assign(in->blockCount, std::vector<char>(blockSize, 0));
    } catch (const std::bad_alloc&) {
        WAVE_LOG(WAVE_LOG_ERR, "Alloc WaveIn resource error[syserr: %d]!", 0);
        delete in;
        SetError(kErrAlloc);
        return nullptr;
    }
    in->device = OpenWaveCaptureDevice(*format, blockSize);
    if (!in->device) {
        WAVE_LOG(WAVE_LOG_DBG, "waveInOpen failed[syserr: %d]!", 0);
        delete in;
        SetError(kErrAudioDevice);
        return nullptr;
    }
    in->running.store(true);
    // Taken just before the thread starts, so the first block is due one block duration after
    // creation.
    in->start = WaveGetClock()->NowUs();
    try {
        in->thread = std::thread([in] { in->Run(); });
    } catch (const std::system_error& e) {
        WAVE_LOG(WAVE_LOG_DBG, "waveInStart failed syserr: %d", e.code().value());
        delete in;
        SetError(kErrAudioDevice);
        return nullptr;
    }
    return in;
}

int WaveIn_Destroy(CWaveIn* in)
{
    if (in == nullptr) {
        SetError(kErrParameter);
        return -1;
    }
    // Running goes first, so a block in flight is not handed on.
    in->running.store(false);
    {
        // Setting stop under mu means the worker, which checks it under mu in WaitClock, cannot
        // miss the notify between its check and its wait.
        std::lock_guard<std::mutex> lock(in->mu);
        in->stop = true;
    }
    in->cv.notify_all();
    // Join comes before delete, because the worker uses the object until Run returns.
    if (in->thread.joinable())
        in->thread.join();
    delete in;
    return 0;
}

CWaveOut* WaveOut_Create(const WAVE_FORMAT* format, uint32_t blockSize)
{
    if (!UsableFormat(format) || blockSize == 0) {
        SetError(kErrParameter);
        return nullptr;
    }
    auto* out = new (std::nothrow) CWaveOut();
    if (out == nullptr) {
        SetError(kErrAlloc);
        return nullptr;
    }
    out->blockSize = blockSize;
    out->format = *format;
    out->blockCount = WaveBlockCount(format->avgBytesPerSec, blockSize);
    try {
        out->blocks.assign(out->blockCount, std::vector<char>(blockSize, 0));
        out->queued.assign(out->blockCount, false);
        out->queuedAt.assign(out->blockCount, 0);
    } catch (const std::bad_alloc&) {
        WAVE_LOG(WAVE_LOG_ERR, "Alloc waveout resource failed[syserr: %d]!", 0);
        delete out;
        SetError(kErrAlloc);
        return nullptr;
    }
    out->device = OpenWavePlaybackDevice(*format, blockSize);
    if (!out->device) {
        WAVE_LOG(WAVE_LOG_DBG, "waveOutOpen failed! syserr: %d", 0);
        delete out;
        SetError(kErrAudioDevice);
        return nullptr;
    }
    // Unlike capture, a zero block count is kept: no worker starts, and every WaveOut_Write fails.
    if (out->blockCount > 0) {
        try {
            out->thread = std::thread([out] { out->Run(); });
        } catch (const std::system_error& e) {
            WAVE_LOG(WAVE_LOG_DBG, "waveOutOpen failed! syserr: %d", e.code().value());
            delete out;
            SetError(kErrAudioDevice);
            return nullptr;
        }
    }
    out->open = true;
    return out;
}

int WaveOut_Destroy(CWaveOut* out)
{
    if (out == nullptr) {
        SetError(kErrParameter);
        return -1;
    }
    {
        // Blocks still queued are dropped, not played out. stop ends the worker's wait for a slot
        // or for a playing block's time.
        std::lock_guard<std::mutex> lock(out->mu);
        out->open = false;
        out->stop = true;
    }
    out->cv.notify_all();
    if (out->thread.joinable())
        out->thread.join();
    delete out;
    return 0;
}

int WaveOut_Write(CWaveOut* out, const char* data, uint32_t length)
{
    if (out == nullptr) {
        SetError(kErrParameter);
        return -1;
    }
    // Null data, no ring, or a full ring return -1 without setting a last error. Data longer than
    // blockSize is cut.
    if (data == nullptr || out->blockCount == 0)
        return -1;
    {
        std::lock_guard<std::mutex> lock(out->mu);
        const uint32_t index = out->written.load() % out->blockCount;
        if (out->queued[index]) {
            WAVE_LOG(WAVE_LOG_ERR, "no free block!");
            return -1;
        }
        std::vector<char>& block = out->blocks[index];
        const uint32_t n = std::min(length, out->blockSize);
        std::memcpy(block.data(), data, n);
        // A short write plays silence after its data rather than old audio.
        std::memset(block.data() + n, 0, out->blockSize - n);
        out->queued[index] = true;
        // The worker starts this block's play time no earlier than this stamp.
        out->queuedAt[index] = WaveGetClock()->NowUs();
        out->written.fetch_add(1);
    }
    out->cv.notify_all();
    return 0;
}

int WaveOut_SetVolume(CWaveOut* out, uint32_t volume)
{
    if (out == nullptr) {
        SetError(kErrParameter);
        return -1;
    }
    if (!out->device)
        return -1;
    // Only the low 16 bits are kept; the gain takes effect from the next block the worker copies.
    out->gain.store(volume & 0xFFFF);
    return 0;
}

// Both counters read 0 for a null object.
uint32_t WaveOut_Written(const CWaveOut* out) { return out != nullptr ? out->written.load() : 0; }
uint32_t WaveOut_Played(const CWaveOut* out) { return out != nullptr ? out->played.load() : 0; }

// An empty string when there is no object or no device.
const char* WaveIn_DeviceName(const CWaveIn* in) { return in != nullptr && in->device ? in->device->Name() : ""; }
const char* WaveOut_DeviceName(const CWaveOut* out) { return out != nullptr && out->device ? out->device->Name() : ""; }
