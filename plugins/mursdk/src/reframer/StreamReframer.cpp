#include "StreamReframer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "mythread.h"
#include "le_bytes.h"

size_t BuildFrameHeader(const TOVRIN_FRAME& frame, uint8_t header[16])
{
    header[0] = 0;
    header[1] = 0;
    header[2] = 1;
    if (frame.kind == TOVRIN_KIND_VIDEO && frame.subtype == TOVRIN_VIDEO_KEY) {
        header[3] = ORVO_FRAME_KEY;
        header[4] = ORVO_KEY_FRAME_VERSION;
        header[5] = uint8_t(frame.frameRate);
        header[6] = uint8_t(frame.width / 8);
        header[7] = uint8_t(frame.height / 8);
        // Each field masked to its width: a device whose clock was never set
        // reports a year before 2000, which must not spill into the others.
        le_bytes::PutLe32(header + 8, OrvoPackFrameTime(frame.year, frame.month, frame.day, frame.hour,
                                              frame.minute, frame.second));
        le_bytes::PutLe32(header + 12, frame.length);
        return ORVO_KEY_FRAME_HEADER_SIZE;
    }
    if (frame.kind == TOVRIN_KIND_VIDEO && frame.subtype == TOVRIN_VIDEO_OTHER) {
        header[3] = ORVO_FRAME_VIDEO;
        le_bytes::PutLe32(header + 4, frame.length);
        return ORVO_FRAME_HEADER_SIZE;
    }
    if (frame.kind == TOVRIN_KIND_AUDIO) {
        header[3] = ORVO_FRAME_AUDIO;
        header[4] = uint8_t(frame.audioCodeA);
        header[5] = uint8_t(frame.audioCodeB);
        header[6] = uint8_t(frame.length);
        header[7] = uint8_t(frame.length >> 8);
        return ORVO_FRAME_HEADER_SIZE;
    }
    return 0;
}

CStreamReframer::CStreamReframer(const TovrinEntries& tovrin) : m_tovrin(tovrin)
{
    if (m_tovrin.Complete())
        m_reader = m_tovrin.create(0, 0);
}

CStreamReframer::~CStreamReframer()
{
    CloseFile();
    if (m_reader)
        m_tovrin.destroy(m_reader);
    delete m_watchdog;
}

void CStreamReframer::Init(REAL_DATA_CALLBACK dataCallback, PLAY_POS_CALLBACK positionCallback, void* user)
{
    m_dataCallback = dataCallback;
    m_positionCallback = positionCallback;
    m_user = user;
}

void CStreamReframer::SetClock(Clock clock, int pollMs)
{
    m_clock = std::move(clock);
    m_pollMs = pollMs;
}

int64_t CStreamReframer::Now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool CStreamReframer::OpenFile(const char* path)
{
    if (!path || m_fd >= 0)
        return false;
    const size_t n = strnlen(path, sizeof m_path);
    if (n == 0 || n >= sizeof m_path)
        return false; // a path cut to fit would name another file
    std::memcpy(m_path, path, n + 1);
    m_fd = ::open(m_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return false;
    m_fileSize = 0;
    m_framesWritten = 0;
    m_writeFailed = false;
    m_finished = false;
    m_stalled.store(false);
    m_lastDataTime.store(Now());
    m_watchdogMark = 0;
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopWatchdog = false;
    }
    if (!m_watchdog)
        m_watchdog = new CMyThread();
    if (!m_watchdog->isRunning()) {
        m_watchdog->SetThreadProc(&CStreamReframer::WatchdogProc, this);
        m_watchdog->start();
    }
    return true;
}

void CStreamReframer::CloseFile()
{
    if (m_fd < 0)
        return;
    if (m_watchdog) {
        {
            std::lock_guard<std::mutex> lock(m_stopMutex);
            m_stopWatchdog = true;
        }
        m_stopCv.notify_all();
        m_watchdog->wait();
    }
    ::close(m_fd);
    m_fd = -1;
}

int CStreamReframer::WatchdogProc(void* self)
{
    static_cast<CStreamReframer*>(self)->Watchdog();
    return 0;
}

// Looks every poll interval; a download that got no data for kStallSeconds
// counts as stalled: progress reports stop, so the host's own rule for a
// silent download marks it failed. A stall is never reported as finished.
void CStreamReframer::Watchdog()
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    while (!m_stopWatchdog) {
        m_stopCv.wait_for(lock, std::chrono::milliseconds(m_pollMs), [this] { return m_stopWatchdog; });
        if (m_stopWatchdog)
            break;
        const int64_t now = Now();
        if (m_watchdogMark == 0)
            m_watchdogMark = now;
        if (now - m_lastDataTime.load() >= kStallSeconds)
            m_stalled.store(true);
        m_looks.fetch_add(1);
    }
}

bool CStreamReframer::WriteFrame(const uint8_t* header, size_t headerSize, const uint8_t* data, size_t length)
{
    iovec iov[2] = {{const_cast<uint8_t*>(header), headerSize}, {const_cast<uint8_t*>(data), length}};
    const size_t want = headerSize + length;
    size_t done = 0;
    while (done < want) {
        // Resume after a short write at the right place of the two parts.
        iovec part[2];
        int count = 0;
        size_t skip = done;
        for (const iovec& v : iov) {
            if (skip >= v.iov_len) {
                skip -= v.iov_len;
                continue;
            }
            part[count].iov_base = static_cast<uint8_t*>(v.iov_base) + skip;
            part[count].iov_len = v.iov_len - skip;
            skip = 0;
            ++count;
        }
        const ssize_t n = ::writev(m_fd, part, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            // No torn frame stays behind: the file ends after the last whole one.
            const int saved = errno;
            if (::ftruncate(m_fd, off_t(m_fileSize)) != 0) {
                // nothing more can be done; the error that counts is the write's
            }
            errno = saved;
            return false;
        }
        done += size_t(n);
    }
    m_fileSize += want;
    return true;
}

void CStreamReframer::Report(int handle, unsigned current)
{
    if (m_positionCallback)
        m_positionCallback(handle, m_total.load(), current, m_user);
}

void CStreamReframer::Input(int handle, int dataType, const char* buffer, int length)
{
    if (!m_reader || length < 0)
        return;
    const int result = m_tovrin.feed(m_reader, reinterpret_cast<const uint8_t*>(buffer), length);
    const uint64_t sum = uint64_t(m_received.load()) + uint64_t(length);
    const uint32_t total = m_total.load();
    m_received.store(uint32_t(sum < total ? sum : total));
    m_lastDataTime.store(Now());
    m_stalled.store(false);
    if (result != 0)
        return;
    const bool fileMode = m_fd >= 0;
    while (m_dataCallback || fileMode) {
        const TOVRIN_FRAME* frame = m_tovrin.next(m_reader);
        if (!frame)
            break;
        uint8_t header[16];
        const size_t headerSize = BuildFrameHeader(*frame, header);
        if (headerSize == 0)
            continue;
        if (m_dataCallback) {
            m_dataCallback(handle, dataType, reinterpret_cast<char*>(header), int(headerSize), m_user);
            m_dataCallback(handle, dataType, reinterpret_cast<char*>(const_cast<uint8_t*>(frame->data)),
                           int(frame->length), m_user);
        }
        if (fileMode && !m_writeFailed) {
            if (!WriteFrame(header, headerSize, frame->data, frame->length)) {
                m_writeFailed = true;
                // No room: the disk, the user's quota or the file size
                // limit is reached.
                if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
                    Report(handle, ORVO_PLAY_POS_DISK_FULL);
                continue;
            }
            ++m_framesWritten;
            if (m_framesWritten % kFlushEvery == 0)
                ::fdatasync(m_fd);
            if (!m_stalled.load())
                Report(handle, m_received.load());
        }
    }
}

void CStreamReframer::Finish(int handle)
{
    if (m_fd < 0 || m_writeFailed || m_finished)
        return;
    // Frames still inside the reader are whole only once more bytes come; at
    // the end of a transfer there are none, so what was written is the file.
    m_finished = true;
    ::fdatasync(m_fd);
    Report(handle, ORVO_PLAY_POS_FINISHED);
}
