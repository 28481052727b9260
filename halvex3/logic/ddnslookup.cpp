/*
 * Resolves a device ID through a DDNS server using the library's callback-driven API.
 * QueryDDNSDeviceById initialises the library, takes a client handle and registers a DDNS_REQUEST
 * under it. It then sends a login and waits for OnDDNSResult to mark the answer, then sends the
 * query and waits again, and tears everything down. m_mutex guards the request map, the server
 * fields and the timeout, and m_answered wakes the waiting lookup. Server settings come from the
 * global INI file.
 */
#include "logic/ddnslookup.h"

#include "data/datapaths.h"
#include "base/language.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>

#include <algorithm>
#include <chrono>

namespace {

// The library beside the program, loaded once for all lookups.
const FarwireApi* DefaultFarwireApi()
{
    // The mutex serialises loading, so two first lookups cannot load twice; after a failed load
    // each later call retries, and api() returns null meanwhile.
    static std::mutex mutex;
    static FarwireLibrary library;
    std::lock_guard lock(mutex);
    if (!library.loaded()) {
        const QString path = QDir(halvex3::ProgramDir()).absoluteFilePath(kFarwireLibraryName);
        // encodeName gives the file-system byte encoding that dlopen expects.
        library.Load(QFile::encodeName(QDir::cleanPath(path)).toStdString());
    }
    return library.api();
}

} // namespace

DDNS_SETTINGS::~DDNS_SETTINGS() = default;

bool DDNS_SETTINGS::LoadDDNSSettings()
{
    // Without the user root directory nothing is read and the previous server settings stay.
    if (!QDir(halvex3::UserRootDir()).exists())
        return false;
    QSettings ini(halvex3::GlobalConfigPath(), QSettings::IniFormat);
    const QString address = ini.value("DDNS/ServerIP").toString();
    const QString name = ini.value("DDNS/LoginName").toString();
    const QString password = ini.value("DDNS/LoginPwd").toString();
    // Missing keys give empty strings and port 0.
    const int port = ini.value("DDNS/ServerPort").toInt();
    SetServer(address, port, name, password);
    return true;
}

void DDNS_SETTINGS::SetServer(const QString& address, int port, const QString& loginName,
                              const QString& loginPassword)
{
    std::lock_guard lock(m_mutex);
    m_serverIp = address;
    m_serverPort = port;
    m_loginName = loginName;
    m_loginPwd = loginPassword;
}

QString DDNS_SETTINGS::ServerAddress() const
{
    std::lock_guard lock(m_mutex);
    return m_serverIp;
}

int DDNS_SETTINGS::ServerPort() const
{
    std::lock_guard lock(m_mutex);
    return m_serverPort;
}

QString DDNS_SETTINGS::LoginName() const
{
    std::lock_guard lock(m_mutex);
    return m_loginName;
}

void DDNS_SETTINGS::SetFarwireApi(const FarwireApi* api)
{
    std::lock_guard lock(m_mutex);
    m_api = api;
}

void DDNS_SETTINGS::SetAnswerTimeoutMs(int ms)
{
    std::lock_guard lock(m_mutex);
    m_answerTimeoutMs = ms;
}

size_t DDNS_SETTINGS::PendingLookups() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

// A table set by SetFarwireApi wins; the lock is dropped before DefaultFarwireApi, which takes its
// own mutex.
const FarwireApi* DDNS_SETTINGS::ResolveApi()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_api)
            return m_api;
    }
    return DefaultFarwireApi();
}

void DDNS_SETTINGS::RemoveRequest(int handle)
{
    std::lock_guard lock(m_mutex);
    m_requests.erase(handle);
}

// answered is a pointer to member, so one loop serves both the login and the query flag. It
// returns when the flag is set, the request is gone or time runs out, and the caller tells these
// apart by reading the flags.
void DDNS_SETTINGS::WaitForAnswer(int handle, uint8_t DDNS_REQUEST::*answered)
{
    int timeoutMs;
    {
        std::lock_guard lock(m_mutex);
        timeoutMs = m_answerTimeoutMs;
    }
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // A GUI-thread caller keeps its windows alive during the wait.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::unique_lock lock(m_mutex);
        auto it = m_requests.find(handle);
        if (it == m_requests.end() || (*it->second).*answered)
            return;
        // For example, with a 3000 ms timeout and 2998 ms elapsed, left is 2 and the next wait
        // lasts 2 ms instead of 5.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return;
        // Short waits: the answer wakes us at once, and the caller's events
        // are served every few milliseconds without burning a core.
        m_answered.wait_for(lock, std::chrono::milliseconds(std::min<qint64>(left, 5)));
    }
}

bool DDNS_SETTINGS::QueryDDNSDeviceById(const char* deviceId, FarwireDeviceInfo* out, int* error)
{
    int localError = DDNS_ERR_INTERNAL;
    // err refers to the caller's slot or a local one, so every path writes its code in one place.
    int& err = error ? *error : localError;
    if (!deviceId) {
        err = DDNS_ERR_INTERNAL;
        return false;
    }

    const FarwireApi* api = ResolveApi();
    // Each lookup does its own Init and Uninit; this is the user pointer the library hands back to
    // OnDDNSResult.
    if (!api || !api->Init(&OnDDNSResult, this)) {
        err = DDNS_ERR_INTERNAL;
        return false;
    }
    const int handle = api->AcquireClientHandle();
    if (handle < 0) {
        err = DDNS_ERR_INTERNAL;
        api->Uninit();
        return false;
    }

    QByteArray server, name, password;
    int port;
    {
        std::lock_guard lock(m_mutex);
        // The request is registered before Login so an immediate callback finds it; the settings
        // are copied under the lock, and the byte arrays keep the strings alive through the call.
        m_requests[handle] = std::make_unique<DDNS_REQUEST>();
        server = m_serverIp.toUtf8();
        name = m_loginName.toUtf8();
        password = m_loginPwd.toUtf8();
        port = m_serverPort;
    }

    const int sent = api->Login(handle, server.constData(), port, name.constData(),
                                password.constData(), deviceId);
    if (sent < 0) {
        switch (sent) {
        case -2: err = DDNS_ERR_INVALID_ADDRESS; break;
        case -1: err = DDNS_ERR_CONNECT; break;
        case -3: err = DDNS_ERR_SEND_LOGIN; break;
        default: err = DDNS_ERR_INTERNAL; break;
        }
        RemoveRequest(handle);
        api->ReleaseClientHandle(handle);
        api->Uninit();
        return false;
    }

    WaitForAnswer(handle, &DDNS_REQUEST::loginAnswered);
    bool loggedIn;
    {
        std::lock_guard lock(m_mutex);
        const DDNS_REQUEST& req = *m_requests.at(handle);
        loggedIn = req.loggedIn;
        // A login that was never answered counts as a timeout; otherwise the callback's error is
        // used.
        if (!loggedIn)
            err = req.loginAnswered ? req.error : DDNS_ERR_LOGIN_TIMEOUT;
    }
    if (!loggedIn) {
        RemoveRequest(handle);
        api->Logout(handle);
        api->ReleaseClientHandle(handle);
        api->Uninit();
        return false;
    }

    if (api->QueryDevByID(handle, deviceId) < 0) {
        // A query that could not be sent is reported as such, not as a
        // failed login request.
        err = DDNS_ERR_SEND_QUERY;
        RemoveRequest(handle);
        api->Logout(handle);
        api->ReleaseClientHandle(handle);
        api->Uninit();
        return false;
    }

    WaitForAnswer(handle, &DDNS_REQUEST::queryAnswered);
    // Teardown runs whether or not the query was answered; the result is still read from the
    // request afterwards.
    api->Logout(handle);
    api->ReleaseClientHandle(handle);
    api->Uninit();

    std::lock_guard lock(m_mutex);
    auto it = m_requests.find(handle);
    const DDNS_REQUEST& req = *it->second;
    bool found = false;
    if (req.found) {
        err = DDNS_ERR_NONE;
        if (out)
            *out = req.info;
        found = true;
    } else {
        err = req.queryAnswered ? req.error : DDNS_ERR_QUERY_TIMEOUT;
    }
    // Erasing under the same lock means a late callback for this handle finds nothing and returns.
    m_requests.erase(it);
    return found;
}

DDNS_SETTINGS* GetDDNSSettings()
{
    // One process-wide instance, built on first call; the library's callbacks point at it.
    static DDNS_SETTINGS settings;
    return &settings;
}

void GetDDNSErrorText(int code, QString* out)
{
    if (!out)
        return;
    out->clear();
    static const char* const texts[] = {
        "DDNS Interal Error",
        "DDNSNo Error",
        "DDNS Invalid Ip or Port",
        "DDNS Cannot Connect to The DDNS Server",
        "DDNS Send Login Request Failed",
        "DDNS User Name or Password Is Not Correct",
        "DDNS Login to The DDNS Server Timeout",
        "DDNS Send Query By ID Request Failed",
        "DDNS The Device of This ID Is Not Existed",
        "DDNS Query By ID Timeout",
    };
    // The code indexes the table directly, so the order of texts must follow the codes; anything
    // outside 0..9 gets the translated unknown text.
    if (code >= 0 && code <= 9)
        *out = QString::fromLatin1(texts[code]);
    else
        *out = Text("Tip.DDNS UnKnown Error");
}

// kind 0 answers a login and kind 1 a query; any other kind, or a handle with no pending request,
// is ignored without waking anyone.
void OnDDNSResult(int clientHandle, int kind, int code, int*, FarwireDeviceInfo* info, void* user)
{
    if (!user)
        return;
    auto* settings = static_cast<DDNS_SETTINGS*>(user);
    {
        std::lock_guard lock(settings->m_mutex);
        auto it = settings->m_requests.find(clientHandle);
        if (it == settings->m_requests.end())
            return;
        DDNS_REQUEST& req = *it->second;
        if (kind == 0) {
            switch (code) {
            case 0: req.loggedIn = 1; break;
            case 1:
            case 2: req.error = DDNS_ERR_BAD_CREDENTIALS; req.loggedIn = 0; break;
            case 3: req.error = DDNS_ERR_LOGIN_TIMEOUT; req.loggedIn = 0; break;
            // Other codes still mark the answer, leaving error and loggedIn as they were, so the
            // waiter stops and reports whatever the request holds.
            default: break;
            }
            req.loginAnswered = 1;
        } else if (kind == 1) {
            switch (code) {
            case 0:
                req.error = DDNS_ERR_NONE;
                if (info)
                    req.info = *info;
                req.found = 1;
                break;
            case 1: req.error = DDNS_ERR_NO_SUCH_DEVICE; req.found = 0; break;
            case 3: req.error = DDNS_ERR_QUERY_TIMEOUT; req.found = 0; break;
            default: break;
            }
            req.queryAnswered = 1;
        } else {
            return;
        }
    }
    // The notify comes after the lock is released, so woken waiters do not block on the notifier.
    settings->m_answered.notify_all();
}
