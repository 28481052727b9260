/*
 * Runs the device-client file transfers over CHttpclient: a threaded download into a new file, a
 * blocking configuration export, a blocking upload and a threaded firmware upgrade. Failures are
 * reported through SetLastError, either with a code chosen here or with the one the client already
 * set. CDownloadTrans and CUpgradeTrans publish their state through the atomics m_status and
 * m_percent; status 1 means failure, and status 0 with percent 100 means success. An upgrade uses
 * two threads that share m_stop, m_percent and a semaphore. Posting the semaphore is the end
 * signal, and each thread that sees it posts it again so the other thread sees it as well.
 */
#include "Transfers.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "DiskSpace.h"
#include "Dom.h"
#include "LastError.h"
#include "lux_init.h"

namespace rivulet {

namespace {

// Shared by every upgrade job. It is read anew before each status wait, so a change takes effect
// from the next poll.
std::atomic<int> g_pollIntervalMs{1000};

// Examples: "/data/a.bin" gives "/data", "/a.bin" gives "/", and "a.bin" gives ".". Used for the
// disk-space check.
std::string DirectoryOf(const char* path)
{
    const std::string p(path);
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

bool ContainsNoCase(const char* text, const char* word) { return text != nullptr && strcasestr(text, word) != nullptr; }

// Status 300 or more ends a job with that status as the last error.
bool Refused(const CHttpclient& client)
{
    // Any code below 300 passes, including 1xx.
    const int status = *client.GetStatusCode();
    if (status >= 300) {
        SetLastError(status);
        return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- download

int CDownloadTrans::Start(const char* url, const char* authorization, const char* fileName, const char* requestBody)
{
    if (url == nullptr || fileName == nullptr)
        return -1;
    // An existing file is refused with 34 before any network traffic. Together with O_EXCL below,
    // a download never replaces a file.
    if (access(fileName, F_OK) == 0) {
        SetLastError(34);
        return -1;
    }
    // When the open fails, the last error is the one OpenConnection set.
    if (m_client.OpenConnection(HTTP_METHOD_GET, url, authorization, 10000) != 0) {
        m_client.CloseConnection();
        return -1;
    }
    m_client.AddHeader("Connection", "keep-alive");
    // When a request body is given, it goes out with the GET as XML, and SendRequest adds
    // Content-Length for it.
    const int sent = requestBody != nullptr
                         ? m_client.SendRequest("application/xml", requestBody, int(std::strlen(requestBody)), 15000)
                         : m_client.SendRequest(nullptr, nullptr, 0, 15000);
    if (sent != 0 || m_client.RecvHead_Ex(15000, nullptr) != 0 || Refused(m_client)) {
        m_client.CloseConnection();
        return -1;
    }
    const int lengthState = m_client.ContentLength(&m_contentLength);
    // Without Content-Length there is no total for the percentage and no end for the body, so the
    // job is refused. Only a debug line is written here; the last error is not set.
    if (lengthState == 0) {
        LUX_OutputDebugString("http get content length failed!\n");
        m_client.CloseConnection();
        return -1;
    }
    if (lengthState < 0) {
        // Chunked or contradictory lengths: writing it would corrupt the file.
        SetLastError(18);
        m_client.CloseConnection();
        return -1;
    }
    LUX_OutputDebugString("Download---Content length:%lld\n", static_cast<long long>(m_contentLength));
    // The free space is checked in the target file's directory against the announced length.
    if (!CheckDiskFreeSpace(DirectoryOf(fileName).c_str(), uint64_t(m_contentLength))) {
        SetLastError(33);
        m_client.CloseConnection();
        return -1;
    }
    // O_EXCL also refuses a file that appeared after the access check.
    const int fd = open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Once fdopen succeeds, the FILE owns fd. Only when fdopen fails is fd closed by hand.
    m_file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (m_file == nullptr) {
        LUX_OutputDebugString("Download open file failed! SysErr:%d\n", errno);
        if (fd >= 0)
            close(fd);
        m_client.CloseConnection();
        SetLastError(10);
        return -1;
    }
    // Reset before the worker starts, so an earlier failure does not show through.
    m_status.store(0);
    m_thread = LUX_Thread_Create(&CDownloadTrans::Worker, this, kJobStack, 0);
    if (m_thread == nullptr) {
        m_client.CloseConnection();
        fclose(m_file);
        m_file = nullptr;
        SetLastError(7);
        return -1;
    }
    return 0;
}

uint32_t CDownloadTrans::Worker(void* param)
{
    static_cast<CDownloadTrans*>(param)->Run();
    return 0;
}

// Runs on the worker thread. It writes to m_file but never closes it; Stop closes the file after
// joining this thread.
void CDownloadTrans::Run()
{
    m_received = 0;
    // An announced length of 0 leaves an empty file and counts as done.
    if (m_contentLength == 0) {
        m_percent.store(100);
        m_client.CloseConnection();
        return;
    }
    while (!m_stop.load()) {
        // Each wait lasts at most 100 ms, so a Stop is noticed within about that time. A result of
        // -2 (peer closed early) or an error ends the loop as a failure.
        const int n = m_client.RecvBody(m_buffer, kBufferSize, 100);
        if (n < 0)
            break;
        if (n == 0)
            continue;
        // Nothing beyond the announced length belongs to the file.
        const int64_t take = std::min<int64_t>(n, m_contentLength - m_received);
        if (fwrite(m_buffer, 1, size_t(take), m_file) != size_t(take))
            break;
        m_received += take;
        // A finished download keeps status 0 and reports percent 100.
        if (m_received >= m_contentLength) {
            fflush(m_file);
            m_percent.store(100);
            m_client.CloseConnection();
            return;
        }
        // Example: 250 of 1000 bytes gives 25. The product is computed in int64_t.
        m_percent.store(int(m_received * 100 / m_contentLength));
    }
    // Every exit from the loop other than completion lands here, including a Stop.
    m_status.store(1);
    m_client.CloseConnection();
}

int CDownloadTrans::Stop()
{
    // The flag is set and the worker joined before m_file is closed, because the worker writes to
    // it. The pointers are nulled, so a second call only closes the connection again.
    m_stop.store(true);
    if (m_thread != nullptr) {
        LUX_Thread_Wait(m_thread);
        m_thread = nullptr;
    }
    if (m_file != nullptr) {
        fclose(m_file);
        m_file = nullptr;
    }
    m_client.CloseConnection();
    return 0;
}

int CDownloadTrans::GetStatus(int* status, int* percent) const
{
    // Null pointers are skipped. The atomics can be read while the worker runs.
    if (status)
        *status = m_status.load();
    if (percent)
        *percent = m_percent.load();
    return 0;
}

// ---------------------------------------------------- configuration export

int ExportDeviceConfig(const char* url, const char* authorization, const char* fileName)
{
    // Null arguments set last error 5 here, unlike CDownloadTrans::Start.
    if (url == nullptr || fileName == nullptr) {
        SetLastError(5);
        return -1;
    }
    CHttpclient client;
    if (client.OpenConnection(HTTP_METHOD_GET, url, authorization, 10000) != 0) {
        client.CloseConnection();
        return -1;
    }
    client.AddHeader("Connection", "keep-alive");
    if (client.SendRequest(nullptr, nullptr, 0, 15000) != 0 || client.RecvHead_Ex(15000, nullptr) != 0 ||
        Refused(client)) {
        client.CloseConnection();
        return -1;
    }
    std::string name = fileName;
    const char* type = client.GetResponseHeader("Content-Type");
    // Example: "cfg" with "application/xml; charset=UTF-8" becomes "cfg.xml". No Content-Type
    // header keeps the name unchanged.
    if (ContainsNoCase(type, "application/xml") || ContainsNoCase(type, "text/xml"))
        name += ".xml";
    int64_t length = -1;
    // Unlike a download, a missing Content-Length is accepted here, and the body then runs until
    // the peer closes.
    const int lengthState = client.ContentLength(&length);
    if (lengthState < 0) {
        SetLastError(18);
        client.CloseConnection();
        return -1;
    }
    // "wb" truncates any existing file of that name.
    FILE* out = fopen(name.c_str(), "wb");
    if (out == nullptr) {
        LUX_OutputDebugString("Open file failed! SysErr:%d\n", errno);
        SetLastError(10);
        client.CloseConnection();
        return -1;
    }
    if (lengthState > 0)
        LUX_OutputDebugString("ExportDeviceCfg---Content length:%lld\n", static_cast<long long>(length));
    static constexpr uint32_t kPiece = 51200;
    std::string buffer(kPiece, '\0');
    int64_t total = 0;
    int result = -1;
    for (;;) {
        // With a length, reading stops exactly at it. An announced length of 0 succeeds without
        // reading.
        if (lengthState > 0 && total >= length) {
            result = 0;
            break;
        }
        const int n = client.RecvBody(buffer.data(), kPiece, 15000);
        if (n > 0) {
            const int64_t take = lengthState > 0 ? std::min<int64_t>(n, length - total) : n;
            if (fwrite(buffer.data(), 1, size_t(take), out) != size_t(take)) {
                SetLastError(11);
                break;
            }
            total += take;
            continue;
        }
        // A close counts as the end only when no length was given. With a length, a close before
        // the total is reached is a cut-short body.
        if (n == -2 && lengthState == 0) {
            result = 0;  // the body ends with the connection
            break;
        }
        SetLastError(18);  // time-out, error or cut short
        break;
    }
    // A failed fclose may mean buffered bytes never reached the file, so a success becomes error
    // 11.
    if (fclose(out) != 0 && result == 0) {
        SetLastError(11);
        result = -1;
    }
    client.CloseConnection();
    return result;
}

// ------------------------------------------------------------------ upload

const char* ContentTypeOf(const char* fileName)
{
    // Only the text after the last dot counts, compared without case: "a.XML" gives XML,
    // "a.tar.gz" or a null name gives octet-stream.
    const char* dot = fileName ? std::strrchr(fileName, '.') : nullptr;
    if (dot != nullptr) {
        if (strcasecmp(dot, ".xml") == 0)
            return "application/xml";
        if (strcasecmp(dot, ".bmp") == 0)
            return "image/bmp";
        if (strcasecmp(dot, ".jpg") == 0)
            return "image/jpeg";
        if (strcasecmp(dot, ".png") == 0)
            return "image/png";
    }
    return "application/octet-stream";
}

int UploadFile(const char* url, const char* authorization, const char* fileName)
{
    if (url == nullptr || fileName == nullptr) {
        SetLastError(5);
        return -1;
    }
    // The file is opened and checked before any connection, so a bad path costs no network
    // traffic.
    FILE* in = fopen(fileName, "rb");
    if (in == nullptr) {
        LUX_OutputDebugString("Open file failed! SysErr:%d\n", errno);
        SetLastError(10);
        return -1;
    }
    struct stat st{};
    // Only a regular file is sent. Its size is taken once here and announced before any byte is
    // read.
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) {
        LUX_OutputDebugString("Upload---Get file length failed!\n");
        fclose(in);
        SetLastError(12);
        return -1;
    }
    const uint64_t fileLength = uint64_t(st.st_size);
    CHttpclient client;
    int result = -1;
    if (client.OpenConnection(HTTP_METHOD_PUT, url, authorization, 10000) == 0) {
        // Content-Length is set here and SendRequest gets a zero body length, so it sends only the
        // head and adds no length of its own. The file bytes follow through SendAll.
        client.AddHeader("Content-Length", std::to_string(fileLength).c_str());
        client.AddHeader("Connection", "keep-alive");
        client.AddHeader("Content-Type", ContentTypeOf(fileName));
        bool sent = client.SendRequest(nullptr, nullptr, 0, 10000) == 0;
        char piece[10240];
        uint64_t remaining = fileLength;
        while (sent && remaining > 0) {
            // Example: 25000 bytes go out as 10240, 10240 and 4520.
            const size_t size = size_t(std::min<uint64_t>(remaining, sizeof piece));
            // A short read means the file shrank after fstat, and the upload fails with 12.
            if (fread(piece, 1, size, in) != size) {
                SetLastError(12);
                sent = false;
                break;
            }
            // Every byte of the piece goes out, or the upload has failed:
            // the device would store a cut file as if it were whole.
            if (client.SendAll(piece, uint32_t(size), 10000) != 0) {
                sent = false;
                break;
            }
            remaining -= size;
        }
        // The answer body is only drained and then dropped: at most 10240 bytes over at most 10000
        // reads. A time-out while draining does not fail the upload.
        if (sent && client.RecvHead_Ex(15000, nullptr) == 0) {
            int64_t length = -1;
            const int lengthState = client.ContentLength(&length);
            char answer[10240];
            uint32_t filled = 0;
            for (int i = 0; i < 10000 && filled < sizeof answer; ++i) {
                if (lengthState > 0 && int64_t(filled) >= length)
                    break;
                const int n = client.RecvBody(answer + filled, sizeof answer - filled, 15000);
                if (n <= 0)
                    break;
                filled += uint32_t(n);
            }
            // The result comes from the status code alone. When no head arrives, result stays -1
            // with the client's last error.
            result = Refused(client) ? -1 : 0;
        }
    }
    client.CloseConnection();
    fclose(in);
    return result;
}

// ----------------------------------------------------------------- upgrade

void CUpgradeTrans::SetPollInterval(int milliseconds) { g_pollIntervalMs.store(milliseconds); }

// The semaphore starts at 0. A post is the end signal for both job threads.
CUpgradeTrans::CUpgradeTrans(int index) : m_index(index)
{
    LUX_SemCreate(&m_sem, 0);
}

CUpgradeTrans::~CUpgradeTrans()
{
    // Stop joins both threads before the file is closed and the semaphore is destroyed, because
    // both threads use them.
    Stop();
    if (m_file != nullptr)
        fclose(m_file);
    LUX_SemDestroy(&m_sem);
}

int CUpgradeTrans::Start(const char* url, const char* statusUrl, const char* authorization, const char* fileName)
{
    if (url == nullptr || statusUrl == nullptr || fileName == nullptr) {
        SetLastError(5);
        return -1;
    }
    // The strings are copied because the status thread reads m_statusUrl and m_authorization after
    // Start returns.
    m_url = url;
    m_statusUrl = statusUrl;
    m_authorization = authorization ? authorization : "";
    m_file = fopen(fileName, "rb");
    if (m_file == nullptr) {
        LUX_OutputDebugString("Upgrade---Open file[%s] failed! SysErr:%d", fileName, errno);
        SetLastError(10);
        return -1;
    }
    struct stat st{};
    if (fstat(fileno(m_file), &st) != 0 || !S_ISREG(st.st_mode)) {
        LUX_OutputDebugString("Upgrade---Get file length failed! syserr:%d", errno);
        fclose(m_file);
        m_file = nullptr;
        SetLastError(12);
        return -1;
    }
    m_fileLength = uint64_t(st.st_size);
    if (m_client.OpenConnection(HTTP_METHOD_PUT, url, authorization, 10000) != 0) {
        m_client.CloseConnection();
        fclose(m_file);
        m_file = nullptr;
        LUX_OutputDebugString("Upgrade---OpenHttpConnection failed!\n");
        return -1;
    }
    // The whole firmware length is announced, while SendRequest sends only the head. RunUpgrade
    // streams the bytes.
    m_client.AddHeader("Content-Length", std::to_string(m_fileLength).c_str());
    m_client.AddHeader("Connection", "keep-alive");
    if (m_client.SendRequest("application/octet-stream", nullptr, 0, 15000) != 0) {
        m_client.CloseConnection();
        fclose(m_file);
        m_file = nullptr;
        LUX_OutputDebugString("Upgrade---OpenHttpConnection failed!\n");
        return -1;
    }
    m_status.store(0);
    m_percent.store(0);
    // The status thread is started first. If the upgrade thread cannot be created, a post ends the
    // status thread so it can be joined.
    m_statusThread = LUX_Thread_Create(&CUpgradeTrans::StatusThread, this, kJobStack, 0);
    if (m_statusThread == nullptr) {
        m_client.CloseConnection();
        fclose(m_file);
        m_file = nullptr;
        LUX_OutputDebugString("Upgrade---Create get status thread failed!\n");
        SetLastError(7);
        return -1;
    }
    m_upgradeThread = LUX_Thread_Create(&CUpgradeTrans::UpgradeThread, this, kJobStack, 0);
    if (m_upgradeThread == nullptr) {
        m_client.CloseConnection();
        fclose(m_file);
        m_file = nullptr;
        LUX_SemPost(&m_sem);
        LUX_Thread_Wait(m_statusThread);
        m_statusThread = nullptr;
        LUX_OutputDebugString("Upgrade---Create upgrade thread failed!\n");
        SetLastError(7);
        return -1;
    }
    return 0;
}

bool CUpgradeTrans::Signalled()
{
    // A zero-length wait takes the count only if one is present. Posting it back keeps the signal
    // visible to the other thread and to later checks.
    if (LUX_SemTimedWait(&m_sem, 0) == 0) {
        LUX_SemPost(&m_sem);  // the status thread must see it too
        return true;
    }
    return false;
}

uint32_t CUpgradeTrans::UpgradeThread(void* param)
{
    static_cast<CUpgradeTrans*>(param)->RunUpgrade();
    return 0;
}

void CUpgradeTrans::RunUpgrade()
{
    uint64_t remaining = m_fileLength;
    bool readFailed = false;
    while (!Signalled()) {
        if (remaining == 0) {
            LUX_OutputDebugString("Upgrade---Send file finish!\n");
            break;
        }
        // Example: for 300 KB with a 100 KB kPiece, the loop reads three full pieces.
        const size_t size = size_t(std::min<uint64_t>(remaining, kPiece));
        if (fread(m_sendBuffer, 1, size, m_file) != size) {
            LUX_OutputDebugString("Upgrade---Read file failed!\n");
            readFailed = true;
            break;
        }
        size_t sent = 0;
        bool failed = false;
        // SendBody may send part of a piece, or 0 after a 1 s wait, so the loop resends the rest.
        // m_stop is checked between tries, which bounds how long a stop takes to be noticed.
        while (sent < size && !m_stop.load()) {
            const int n = m_client.SendBody(m_sendBuffer + sent, uint32_t(size - sent), 1000);
            if (n < 0) {
                LUX_OutputDebugString("Upgrade---Send file failed!\n");
                failed = true;
                break;
            }
            sent += size_t(n);
        }
        if (failed || m_stop.load())
            break;
        remaining -= size;
    }
    // A stop or a short read leaves without waiting for an answer. A stop here may come from Stop
    // or from the status thread's failure limit.
    if (readFailed || m_stop.load()) {
        // A firmware that cannot be read whole is never waited on.
        m_status.store(1);
    } else if (m_client.RecvHead_Ex(0xFFFFFFFFu, &m_stop) != 0) {
        LUX_OutputDebugString("Upgrade---Recv upgrade header failed!\n");
        m_status.store(1);
    } else {
        const int code = *m_client.GetStatusCode();
        const bool accepted = code < 300;
        if (!accepted)
            LUX_OutputDebugString("Upgrade---Get http response:%d\n", code);
        // The buffer is cleared so the bytes after the received answer are zero for ParseResult.
        std::memset(m_answerBuffer, 0, sizeof m_answerBuffer);
        uint32_t filled = 0;
        if (RecvBodyAll(m_client, m_answerBuffer, kPiece, 0xFFFFFFFFu, m_stop, &filled) != 0)
            LUX_OutputDebugString("Upgrade---RecvHttpBody failed!\n");
        // An accepted PUT is the only way to reach 100 with status 0. A refused PUT gives status 2
        // when detailedStatusCode is 101, else 1.
        if (accepted)
            m_percent.store(100);
        else
            m_status.store(ParseResult(m_answerBuffer) == 101 ? 2 : 1);
    }
    m_client.CloseConnection();
    if (m_file != nullptr) {
        fclose(m_file);
        m_file = nullptr;
    }
}

int CUpgradeTrans::RecvBodyAll(CHttpclient& client, char* buffer, uint32_t size, uint32_t timeoutMs,
                               const std::atomic<bool>& stop, uint32_t* filled)
{
    // A length is used only when ContentLength returns 1. Otherwise reading runs until the buffer
    // is full, the peer closes, an error occurs, a stop, or the idle limit.
    int64_t length = -1;
    if (client.ContentLength(&length) <= 0)
        length = -1;
    *filled = 0;
    uint32_t idle = 0;
    while (!stop.load()) {
        if ((length >= 0 && int64_t(*filled) >= length) || *filled >= size)
            break;
        const int n = client.RecvBody(buffer + *filled, size - *filled, 1000);
        if (n < 0)
            break;
        if (n > 0) {
            *filled += uint32_t(n);
            idle = 0;
            continue;
        }
        // The time-out is counted in consecutive empty 1 s reads: 15000 allows 15. Any timeoutMs
        // below 1000 gives a limit of 0, which ends the loop at the first empty read.
        if (++idle >= timeoutMs / 1000)
            break;
    }
    // Any bytes received count as success, even when fewer than the announced length arrived.
    return *filled > 0 ? 0 : -1;
}

int CUpgradeTrans::ParseResult(const char* answer)
{
    DomResult r;
    const DomNode top = DomNode::ParseString(answer, &r);
    if (top.IsEmpty()) {
        LUX_OutputDebugString("Upgrade---parse status xml error!");
        return 0;
    }
    // Looks up the path ResponseStatus, Extensions, detailedStatusCode. A missing element or text
    // gives 0.
    const DomNode code =
        DomFindElement(top, "ResponseStatus").GetChildNode("Extensions", 0).GetChildNode("detailedStatusCode", 0);
    const char* text = code.GetText(0);
    return text ? std::atoi(text) : 0;
}

uint32_t CUpgradeTrans::StatusThread(void* param)
{
    static_cast<CUpgradeTrans*>(param)->RunStatus();
    return 0;
}

void CUpgradeTrans::RunStatus()
{
    int failures = 0;
    for (;;) {
        // Each round waits one poll interval on the semaphore. A post ends the thread and is
        // reposted for the other waiter.
        if (LUX_SemTimedWait(&m_sem, g_pollIntervalMs.load()) == 0) {
            LUX_SemPost(&m_sem);
            return;
        }
        if (PollStatus() == 0) {
            failures = 0;
            continue;
        }
        // Only consecutive failures are counted, because a successful poll resets the count.
        // Passing the limit sets m_stop, which ends the upgrade's sending and waiting, but polling
        // goes on until the semaphore is posted.
        if (++failures > kMaxFailedPolls) {
            m_stop.store(true);
            LUX_OutputDebugString("Upgrade---Recv status failed for %d times!\n", kMaxFailedPolls);
        }
    }
}

int CUpgradeTrans::PollStatus()
{
    // Once the PUT has been accepted, no more status requests are made.
    if (m_percent.load() == 100)
        return 0;
    // A fresh client is used for each poll, so the connection never outlives one poll.
    CHttpclient client;
    const char* auth = m_authorization.empty() ? nullptr : m_authorization.c_str();
    if (client.OpenConnection(HTTP_METHOD_GET, m_statusUrl.c_str(), auth, 10000) != 0) {
        LUX_OutputDebugString("Upgrade---Open connection failed! 2\n");
        client.CloseConnection();
        return -1;
    }
    if (client.SendRequest(nullptr, nullptr, 0, 15000) != 0) {
        LUX_OutputDebugString("Upgrade---SendHttpGetRequest failed! 2\n");
        client.CloseConnection();
        return -1;
    }
    if (client.RecvHead_Ex(15000, &m_stop) != 0) {
        client.CloseConnection();
        return -1;
    }
    if (*client.GetStatusCode() >= 300) {
        LUX_OutputDebugString("RecvUpgradeStatus---Http response:%d", *client.GetStatusCode());
        client.CloseConnection();
        return -1;
    }
    char body[2048] = {};
    uint32_t filled = 0;
    // One byte is kept back, so the zeroed array always ends in NUL for ParseString.
    const int got = RecvBodyAll(client, body, sizeof body - 1, 15000, m_stop, &filled);
    client.CloseConnection();
    if (got != 0)
        return -1;
    const DomNode status = DomFindElement(DomNode::ParseString(body, nullptr), "upgradeStatus");
    if (status.IsEmpty()) {
        LUX_OutputDebugString("Upgrade---Status body can't find upgradeStatus node!\n");
        return -1;
    }
    const DomNode upgrading = status.GetChildNode("upgrading", 0);
    const DomNode percent = status.GetChildNode("percent", 0);
    if (upgrading.IsEmpty() || percent.IsEmpty() || upgrading.GetText(0) == nullptr || percent.GetText(0) == nullptr) {
        LUX_OutputDebugString("Upgrade---Status body can't find upgrading or percent node!\n");
        return -1;
    }
    // Progress is taken only when upgrading is exactly "true". A device value of 100 or more is
    // clamped to 99, and negative values to 0.
    if (std::strcmp(upgrading.GetText(0), "true") == 0 && m_percent.load() != 100) {
        // Only an accepted PUT means done: the device's own count stays
        // below 100 however far it runs.
        int p = std::atoi(percent.GetText(0));
        p = p < 0 ? 0 : (p > 99 ? 99 : p);
        int expected = m_percent.load();
        // The compare-exchange never replaces a 100 stored by RunUpgrade in the meantime. If the
        // value changed to anything else, the loop retries with the value it read.
        while (expected != 100 && !m_percent.compare_exchange_weak(expected, p)) {
        }
    }
    LUX_OutputDebugString("Upgrade---upgrade status:%d, progress:%d\n", m_status.load(), m_percent.load());
    return 0;
}

int CUpgradeTrans::Stop()
{
    // m_stop is set first so both loops end. Each thread gets a post, and the reposting keeps the
    // count for the second thread. The strings are cleared only after both joins, because the
    // status thread reads them.
    m_stop.store(true);
    if (m_upgradeThread != nullptr) {
        LUX_SemPost(&m_sem);
        LUX_Thread_Wait(m_upgradeThread);
        m_upgradeThread = nullptr;
    }
    if (m_statusThread != nullptr) {
        LUX_SemPost(&m_sem);
        LUX_Thread_Wait(m_statusThread);
        m_statusThread = nullptr;
    }
    m_url.clear();
    m_statusUrl.clear();
    m_authorization.clear();
    return 0;
}

int CUpgradeTrans::GetStatus(int* status, int* percent) const
{
    // Null pointers are skipped. Both values are atomics, so this can be read while the job runs.
    if (status)
        *status = m_status.load();
    if (percent)
        *percent = m_percent.load();
    return 0;
}

}  // namespace rivulet
