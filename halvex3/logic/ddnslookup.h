// DDNS lookup: a device registered on a DDNS server by its serial number is
// resolved into its current address, media port and credentials through one
// complete exchange with the DDNS client library.
#pragma once

#include "logic/ddnsfarwire.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// Error codes of a lookup (GetDDNSErrorText gives their texts).
enum DdnsError : int {
    DDNS_ERR_INTERNAL = 0,
    DDNS_ERR_NONE = 1,
    DDNS_ERR_INVALID_ADDRESS = 2,
    DDNS_ERR_CONNECT = 3,
    DDNS_ERR_SEND_LOGIN = 4,
    DDNS_ERR_BAD_CREDENTIALS = 5,
    DDNS_ERR_LOGIN_TIMEOUT = 6,
    DDNS_ERR_SEND_QUERY = 7,
    DDNS_ERR_NO_SUCH_DEVICE = 8,
    DDNS_ERR_QUERY_TIMEOUT = 9,
};

// State of one running lookup, changed by the library's callback.
struct DDNS_REQUEST {
    uint8_t loggedIn = 0;
    uint8_t found = 0;
    uint8_t loginAnswered = 0;
    uint8_t queryAnswered = 0;
    int error = 0;
    FarwireDeviceInfo info{};
};

class DDNS_SETTINGS {
public:
    // How long each of the two answers is waited for.
    static constexpr int kDefaultAnswerTimeoutMs = 6000;

    DDNS_SETTINGS() = default;
    ~DDNS_SETTINGS();
    DDNS_SETTINGS(const DDNS_SETTINGS&) = delete;
    DDNS_SETTINGS& operator=(const DDNS_SETTINGS&) = delete;

    // Reads "DDNS/ServerIP", "DDNS/ServerPort", "DDNS/LoginName" and
    // "DDNS/LoginPwd" from the global Config.ini in ../User of the program
    // folder. False, reading nothing, when that folder does not exist.
    bool LoadDDNSSettings();
    void SetServer(const QString& address, int port, const QString& loginName,
                   const QString& loginPassword);
    QString ServerAddress() const;
    int ServerPort() const;
    QString LoginName() const;

    // Resolves one device: true with *error = 1 and *out filled, or false
    // with *error set. Blocks for up to two answer time-outs while it keeps
    // the calling thread's Qt events moving.
    bool QueryDDNSDeviceById(const char* deviceId, FarwireDeviceInfo* out, int* error);

    // The library the lookups run over; null (the default) loads
    // libFarwire.so from the program folder on first use.
    void SetFarwireApi(const FarwireApi* api);
    void SetAnswerTimeoutMs(int ms);

    // Number of lookups in progress (their requests are in the map).
    size_t PendingLookups() const;

private:
    friend void OnDDNSResult(int, int, int, int*, FarwireDeviceInfo*, void*);

    const FarwireApi* ResolveApi();
    void RemoveRequest(int handle);
    // Runs the calling thread's events until `answered` holds for the
    // request or the time-out passes.
    void WaitForAnswer(int handle, uint8_t DDNS_REQUEST::*answered);

    QString m_serverIp;
    QString m_loginName;
    QString m_loginPwd;
    int m_serverPort = 0;
    std::map<int, std::unique_ptr<DDNS_REQUEST>> m_requests;
    mutable std::mutex m_mutex; // guards everything above
    std::condition_variable m_answered;

    const FarwireApi* m_api = nullptr;
    int m_answerTimeoutMs = kDefaultAnswerTimeoutMs;
};

// The process-wide record.
DDNS_SETTINGS* GetDDNSSettings();

// Clears `out` and writes the text of an error code.
void GetDDNSErrorText(int code, QString* out);

// The callback handed to the library; `user` is the DDNS_SETTINGS.
void OnDDNSResult(int clientHandle, int kind, int code, int* found,
                  FarwireDeviceInfo* info, void* user);
