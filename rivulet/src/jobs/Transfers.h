// HTTP transfers between the caller's files and a device: a download on a
// worker thread, the configuration export and the upload in one blocking
// call, and the firmware upgrade whose PUT runs on one thread while a second
// polls the device's progress. Each exchange uses a fresh CHttpclient.
//
// status and percent are written by the job threads and read by the
// caller's thread (atomics); the stop flags are polled at least every
// 100 ms (download, head waits) or 1000 ms (upgrade).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "HttpClient.h"
#include "lux_lock.h"
#include "lux_thread.h"

namespace rivulet {

constexpr uint32_t kJobStack = 0x100000;

class CDownloadTrans {
public:
    static constexpr uint32_t kBufferSize = 204800;

    explicit CDownloadTrans(int index) : m_index(index) {}
    ~CDownloadTrans() { Stop(); }
    CDownloadTrans(const CDownloadTrans&) = delete;
    CDownloadTrans& operator=(const CDownloadTrans&) = delete;

    int Start(const char* url, const char* authorization, const char* fileName, const char* requestBody);
    // Joins the worker and closes the file.
    int Stop();
    int GetStatus(int* status, int* percent) const;
    int Index() const { return m_index; }

private:
    static uint32_t Worker(void* param);
    void Run();

    const int m_index;
    int64_t m_contentLength = 0;
    int64_t m_received = 0;
    FILE* m_file = nullptr;
    std::atomic<int> m_status{0};
    std::atomic<int> m_percent{0};
    CHttpclient m_client;
    std::atomic<bool> m_stop{false};
    LUX_THREAD_T m_thread = nullptr;
    char m_buffer[kBufferSize];
};

// The device configuration into a file; ".xml" is appended for an XML
// answer. 0 / -1.
int ExportDeviceConfig(const char* url, const char* authorization, const char* fileName);

// A file sent with PUT, typed by its name. 0 / -1.
int UploadFile(const char* url, const char* authorization, const char* fileName);
// "application/xml" for ".xml", the image types for ".bmp", ".jpg", ".png"
// (case ignored), else "application/octet-stream".
const char* ContentTypeOf(const char* fileName);

class CUpgradeTrans {
public:
    static constexpr uint32_t kPiece = 10240;
    static constexpr int kMaxFailedPolls = 3;

    explicit CUpgradeTrans(int index);
    ~CUpgradeTrans();
    CUpgradeTrans(const CUpgradeTrans&) = delete;
    CUpgradeTrans& operator=(const CUpgradeTrans&) = delete;

    int Start(const char* url, const char* statusUrl, const char* authorization, const char* fileName);
    int Stop();
    int GetStatus(int* status, int* percent) const;
    int Index() const { return m_index; }

    // The pause between status polls (1000 ms unless a test shortens it).
    static void SetPollInterval(int milliseconds);
    // detailedStatusCode of a refusal answer, 0 when absent or unreadable.
    static int ParseResult(const char* answer);

private:
    static uint32_t UpgradeThread(void* param);
    static uint32_t StatusThread(void* param);
    void RunUpgrade();
    void RunStatus();
    int PollStatus();
    // Body bytes into buffer (at most size); 0 when any came, else -1.
    static int RecvBodyAll(CHttpclient& client, char* buffer, uint32_t size, uint32_t timeoutMs,
                           const std::atomic<bool>& stop, uint32_t* filled);
    bool Signalled();

    const int m_index;
    std::string m_url, m_statusUrl, m_authorization;
    FILE* m_file = nullptr;
    LUX_THREAD_T m_upgradeThread = nullptr;
    LUX_THREAD_T m_statusThread = nullptr;
    uint64_t m_fileLength = 0;
    std::atomic<int> m_status{0};
    std::atomic<int> m_percent{0};
    LUX_SEM_T m_sem = nullptr;
    char m_sendBuffer[kPiece];
    char m_answerBuffer[kPiece + 1];
    CHttpclient m_client;
    std::atomic<bool> m_stop{false};
};

}  // namespace rivulet
