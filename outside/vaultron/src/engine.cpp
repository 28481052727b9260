/*
 * Records camera streams into .h264 files and hands each closed file to an index. Tick drives
 * everything in order: it applies queued alarm reports, indexes closed files, frees disk space,
 * works out which (device, channel, alarm) keys are wanted, stops and starts recordings to match,
 * and marks files due for a cut. OnData and OnAlarmState touch only the token map, the alarm queue
 * and the closed-file list under m_shared, plus one recording under its own mutex. All other state
 * is used only from the Tick, Reload and Shutdown side. Reload rereads the configuration and
 * restarts whatever it affects.
 */
#include "engine.h"

#include <halvex/privatefiles.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace vaultron {

// State of one running stream. The key is (device id, channel, alarm flag). The fields above the
// mutex are set once in StartRecording. The ones below are written by OnData, by Tick's cut
// marking and by StopRecording, each time under the mutex.
struct Engine::Recording {
    Key key;
    Device device;
    int recordType = kRecordTimed;
    int packMinutes = 15;
    uint64_t token = 0;
    int stream = 0;
    std::string folder;
    Engine* owner = nullptr;

    std::mutex mutex;  // the fields below
    FrameTracker tracker;
    int fd = -1;
    std::string path;
    time_t fileStart = 0;
    uint64_t bytes = 0;
    bool cutDue = false;
    bool writeFailed = false;
};

namespace {

// An empty folder yields the bare name, and a folder that already ends in '/' gets no second
// slash.
std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Loops over short writes and retries on EINTR. A write that returns zero or fails ends the loop
// with false, and the caller reads errno for its log line.
bool WriteAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// With no clock hook given, the engine uses the system time.
Engine::Engine(DeviceAccess* access, EnginePaths paths, EngineHooks hooks)
    : m_access(access), m_paths(std::move(paths)), m_hooks(std::move(hooks)), m_index(m_paths.indexFile)
{
    if (!m_hooks.clock)
        m_hooks.clock = [] { return std::time(nullptr); };
}

Engine::~Engine()
{
    Shutdown();
}

void Engine::Log(const std::string& line) const
{
    if (m_hooks.log)
        m_hooks.log(line);
}

// Turns a device name into a file-name part. ASCII letters, digits, '-' and '_' are kept and any
// other ASCII byte becomes '_'. A well-formed UTF-8 character is kept whole and a broken byte
// becomes '_'. Output stops before 64 bytes would be exceeded, never splitting a character. For
// example "Gate 2/North" becomes "Gate_2_North", and an empty name gives "_".
std::string Engine::CleanName(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        size_t len = 1;
        if (c >= 0x80) {
            // One whole UTF-8 character, or '_' for a broken one.
            len = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
            bool ok = len > 0 && i + len <= name.size();
            for (size_t k = 1; ok && k < len; ++k)
                ok = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
            if (!ok) {
                len = 1;
                if (out.size() + 1 > 64)
                    break;
                out.push_back('_');
                i += 1;
                continue;
            }
            if (out.size() + len > 64)
                break;
            out.append(name, i, len);
            i += len;
            continue;
        }
        if (out.size() + 1 > 64)
            break;
        out.push_back(std::isalnum(c) || c == '-' || c == '_' ? static_cast<char>(c) : '_');
        i += 1;
    }
    return out.empty() ? "_" : out;
}

// Maps tm_wday, where Sunday is 0, onto a Monday-first week: Sunday gives (0+6)%7 = 6 and Monday
// gives 0. Periods are half-open in seconds of the local day, so 08:30:00 is 30600 and falls in
// [30600, 30601). A failed time conversion counts as outside every period.
bool Engine::InPeriod(const BackupPlan& plan, time_t t)
{
    struct tm local {};
    if (!localtime_r(&t, &local))
        return false;
    const size_t day = static_cast<size_t>((local.tm_wday + 6) % 7);  // 0 Monday
    const int second = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    for (const Period& p : plan.weeks[day])
        if (p.start <= second && second < p.end)
            return true;
    return false;
}

std::string Engine::BackupFolder() const
{
    return m_storage.backupRecordPath.empty() ? m_paths.defaultBackup : m_storage.backupRecordPath;
}

// Alarm recordings use linkPacketTime and timed ones use packetTime. A value of zero or less falls
// back to the storage interval, then to 15. The result is capped at one day, 1440 minutes.
int Engine::PackMinutes(bool alarm) const
{
    int minutes = alarm ? m_plan.linkPacketTime : m_plan.packetTime;
    if (minutes <= 0)
        minutes = m_storage.timePackInterval > 0 ? m_storage.timePackInterval : 15;
    return std::min(minutes, 24 * 60);
}

// Each reader starts from a copy of the current value, and a nonempty reason is logged. The copies
// are compared with the current state before they are committed. Recordings and sessions are
// therefore judged against the old devices and settings, and logouts use the old device record.
void Engine::Reload()
{
    const std::string& dir = m_paths.userFolder;
    BackupPlan plan = m_plan;
    if (std::string why = ReadBackupXml(Join(dir, "backup.xml"), &plan); !why.empty())
        Log("plan kept: " + why);
    if (std::string why = ReadBackupPeriodXml(Join(dir, "backupPeriod.xml"), &plan); !why.empty())
        Log("periods kept: " + why);
    std::vector<AlarmRule> rules = m_rules;
    if (std::string why = ReadAlarmLinkXml(Join(dir, "alarmlink.xml"), &rules); !why.empty())
        Log("alarm rules kept: " + why);
    std::map<uint32_t, Device> devices = m_devices;
    if (std::string why = ReadDataXml(Join(dir, "data.xml"), &devices); !why.empty())
        Log("devices kept: " + why);
    StorageSettings storage = m_storage;
    if (std::string why = ReadStorageSettings(Join(dir, "Config.ini"), &storage); !why.empty())
        Log("storage settings kept: " + why);

    const bool folderChanged = storage.backupRecordPath != m_storage.backupRecordPath;
    const bool packChanged = storage.timePackInterval != m_storage.timePackInterval ||
                             plan.packetTime != m_plan.packetTime || plan.linkPacketTime != m_plan.linkPacketTime;
    // A recording whose device, folder or cut interval changed starts over.
    for (auto it = m_recordings.begin(); it != m_recordings.end();) {
        const uint32_t dev = std::get<0>(it->first);
        const auto now = devices.find(dev);
        const bool deviceChanged = now == devices.end() || !(now->second == it->second->device);
        // The next iterator is taken before StopRecording erases the current entry. A stopped
        // recording that is still wanted is started again by the next Tick with the new settings.
        auto next = std::next(it);
        if (deviceChanged || folderChanged || packChanged)
            StopRecording(it);
        it = next;
    }
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        const auto was = m_devices.find(it->first);
        const auto now = devices.find(it->first);
        // Sessions whose device vanished or changed are dropped. Only a live handle on a device
        // that was known is logged out.
        if (was == m_devices.end() || now == devices.end() || !(was->second == now->second)) {
            if (it->second.handle != 0 && was != m_devices.end())
                m_access->Logout(was->second, it->second.handle);
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    m_plan = std::move(plan);
    m_rules = std::move(rules);
    m_devices = std::move(devices);
    m_storage = std::move(storage);
    // Clearing the retry times lets the new configuration try every stream at once.
    m_startRetry.clear();
    Log("plan \"" + m_plan.name + "\": " + std::to_string(m_plan.channels.size()) + " channel(s), " +
        std::to_string(m_rules.size()) + " alarm rule(s), " + std::to_string(m_devices.size()) +
        " device(s), folder " + BackupFolder());
}

void Engine::SetTimedRecording(bool on)
{
    m_timed = on;
}

// Only classes 0 to 3 with a state array are queued. Up to sizeof q.states bytes are copied and
// the rest stays zero. A full queue drops the report and counts it, and the next ProcessAlarms
// logs the count.
void Engine::OnAlarmState(uint32_t devId, int alarmClass, const uint8_t* states, size_t length)
{
    if (alarmClass < 0 || alarmClass > 3 || !states)
        return;
    QueuedAlarm q{devId, alarmClass, {}};
    std::memcpy(q.states, states, std::min<size_t>(length, sizeof q.states));
    std::lock_guard lock(m_shared);
    if (m_alarmQueue.size() >= kMaxQueuedAlarms) {
        ++m_droppedAlarms;
        return;
    }
    m_alarmQueue.push_back(q);
}

// Swaps the queue out under m_shared and works on it unlocked. Per device and class, only channels
// 0 to 31 whose state differs from the previous report count. The first report for a pair is
// compared against an all-clear array created by operator[].
void Engine::ProcessAlarms(time_t now)
{
    std::deque<QueuedAlarm> queue;
    size_t dropped = 0;
    {
        std::lock_guard lock(m_shared);
        queue.swap(m_alarmQueue);
        std::swap(dropped, m_droppedAlarms);
    }
    if (dropped > 0)
        Log(std::to_string(dropped) + " alarm report(s) dropped: queue full");
    for (const QueuedAlarm& q : queue) {
        auto& previous = m_alarmStates[{q.devId, q.alarmClass}];
        // Class 0 reports match rules with channel type 1. Those rules record the action's policy
        // cameras. Every other class matches type 0 and records the alarming channel itself.
        const int sourceType = q.alarmClass == 0 ? 1 : 0;
        for (int c = 0; c < 32; ++c) {
            const bool was = previous[static_cast<size_t>(c)] != 0;
            const bool is = q.states[c] != 0;
            if (was == is)
                continue;
            for (const AlarmRule& rule : m_rules) {
                if (rule.devId != q.devId || rule.channel != c || rule.channelType != sourceType)
                    continue;
                for (const AlarmAction& action : rule.actions) {
                    if (action.alarmClass != q.alarmClass)
                        continue;
                    std::vector<std::pair<uint32_t, int>> targets;
                    if (sourceType == 0)
                        targets.emplace_back(q.devId, c);
                    else
                        targets = action.policyCameras;
                    const auto source = std::make_tuple(q.devId, c, q.alarmClass);
                    for (const auto& t : targets) {
                        AlarmTarget& target = m_alarmTargets[t];
                        // A start adds the source and sets the type: class 1 gives motion,
                        // anything else other alarm. An end extends the hold. For example, an end
                        // at now = 1000 with timeAfter 30 keeps the target wanted until 1030.
                        if (is) {
                            target.activeSources.insert(source);
                            target.recordType = q.alarmClass == 1 ? kRecordMotion : kRecordOtherAlarm;
                        } else if (target.activeSources.erase(source) > 0) {
                            target.until = std::max(target.until, now + action.timeAfter);
                        }
                    }
                    Log(std::string("alarm ") + (is ? "start" : "end") + ": device " + std::to_string(q.devId) +
                        " channel " + std::to_string(c) + " class " + std::to_string(q.alarmClass));
                }
            }
        }
        std::memcpy(previous.data(), q.states, sizeof q.states);
    }
    // A target is forgotten only when no source is active and its hold has passed. Until then
    // Wanted keeps its alarm key.
    for (auto it = m_alarmTargets.begin(); it != m_alarmTargets.end();) {
        if (it->second.activeSources.empty() && now >= it->second.until)
            it = m_alarmTargets.erase(it);
        else
            ++it;
    }
}

// Returns nothing while space is short. Timed keys (alarm flag false) come from the plan's
// channels while timed recording is on and now is inside a period. Alarm keys (flag true) come
// from targets that are active or still held. Both kinds count only for devices currently
// configured, and one channel can appear under both keys.
std::set<Engine::Key> Engine::Wanted(time_t now) const
{
    std::set<Key> wanted;
    if (m_spaceStopped)
        return wanted;
    if (m_timed && InPeriod(m_plan, now)) {
        for (const PlanChannel& c : m_plan.channels) {
            // Ports have no video.
            if (c.channelType == 2 && m_devices.count(c.devId))
                wanted.insert({c.devId, c.channel, false});
        }
    }
    for (const auto& [camera, target] : m_alarmTargets)
        if (m_devices.count(camera.first) && (!target.activeSources.empty() || now < target.until))
            wanted.insert({camera.first, camera.second, true});
    return wanted;
}

// operator[] creates an empty session entry for any device asked about. After a failed login,
// further attempts return false until nextTry, kRetrySeconds later.
bool Engine::EnsureSession(uint32_t devId, time_t now)
{
    Session& s = m_sessions[devId];
    if (s.handle != 0)
        return true;
    if (now < s.nextTry)
        return false;
    const auto d = m_devices.find(devId);
    if (d == m_devices.end())
        return false;
    s.handle = m_access->Login(d->second);
    if (s.handle == 0) {
        s.nextTry = now + kRetrySeconds;
        Log("login failed: device " + std::to_string(devId) + " " + d->second.address + ":" +
            std::to_string(d->second.port));
        return false;
    }
    Log("logged in: device " + std::to_string(devId));
    return true;
}

// A key that failed recently waits for its retry time. The token is registered in m_byToken before
// StartStream runs, so data delivered for that token as soon as the stream opens already finds its
// recording. On failure the registration is undone and a retry time is set.
void Engine::StartRecording(const Key& key, time_t now)
{
    const auto retry = m_startRetry.find(key);
    if (retry != m_startRetry.end() && now < retry->second)
        return;
    const uint32_t devId = std::get<0>(key);
    if (!EnsureSession(devId, now))
        return;
    const bool alarm = std::get<2>(key);
    auto r = std::make_shared<Recording>();
    r->key = key;
    r->device = m_devices.at(devId);
    r->packMinutes = PackMinutes(alarm);
    r->folder = BackupFolder();
    r->owner = this;
    if (alarm) {
        const auto t = m_alarmTargets.find({devId, std::get<1>(key)});
        r->recordType = t != m_alarmTargets.end() ? t->second.recordType : kRecordOtherAlarm;
    }
    r->token = m_nextToken++;
    {
        std::lock_guard lock(m_shared);
        m_byToken[r->token] = r;
    }
    r->stream = m_access->StartStream(r->device, m_sessions[devId].handle, std::get<1>(key), r->token);
    if (r->stream == 0) {
        std::lock_guard lock(m_shared);
        m_byToken.erase(r->token);
        m_startRetry[key] = now + kRetrySeconds;
        Log("stream not opened: device " + std::to_string(devId) + " channel " + std::to_string(std::get<1>(key)));
        return;
    }
    m_startRetry.erase(key);
    m_recordings[key] = r;
}

// The shared_ptr copy keeps the recording alive for any OnData call that already fetched it.
// Closing under the recording's mutex waits for such a call to finish its piece, so no write lands
// after the close.
void Engine::StopRecording(std::map<Key, std::shared_ptr<Recording>>::iterator it)
{
    std::shared_ptr<Recording> r = it->second;
    m_recordings.erase(it);
    m_access->StopStream(r->device, r->stream);
    {
        std::lock_guard lock(m_shared);
        m_byToken.erase(r->token);
    }
    std::lock_guard lock(r->mutex);
    CloseFile(*r, m_hooks.clock());
}

// Builds a name like 03_Gate_1_<stamp>.h264, using the two-digit fac, the cleaned name, the
// one-based channel and the local time. O_EXCL never overwrites an existing file: one that exists
// leads to tries with _2 to _9 suffixes, and any other error stops at once. The error is logged
// only when the previous attempt had not already failed.
bool Engine::OpenFile(Recording& r, time_t now)
{
    halvex::MakePrivateFolders(r.folder);
    struct tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    char fac[16];
    std::snprintf(fac, sizeof fac, "%02d", r.device.fac);
    const std::string base = std::string(fac) + "_" + CleanName(r.device.name) + "_" +
                             std::to_string(std::get<1>(r.key) + 1) + "_" + stamp;
    for (int n = 1; n <= 9; ++n) {
        const std::string path = Join(r.folder, base + (n == 1 ? "" : "_" + std::to_string(n)) + ".h264");
        const int fd = halvex::OpenPrivateFile(path.c_str(), O_WRONLY | O_CREAT | O_EXCL);
        if (fd >= 0) {
            r.fd = fd;
            r.path = path;
            r.fileStart = now;
            r.bytes = 0;
            r.cutDue = false;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    if (!r.writeFailed)
        Log("cannot create a recording in " + r.folder + ": " + std::strerror(errno));
    r.writeFailed = true;
    return false;
}

// A file with no bytes written is removed instead of indexed. Otherwise a row is queued for
// IndexClosedFiles, with the size in whole KiB rounded down: 1500 bytes gives 1.
void Engine::CloseFile(Recording& r, time_t now)
{
    if (r.fd < 0)
        return;
    ::close(r.fd);
    r.fd = -1;
    if (r.bytes == 0) {
        ::unlink(r.path.c_str());
        return;
    }
    IndexRow row;
    row.devId = r.device.id;
    row.ip = r.device.address;
    row.channel = std::get<1>(r.key);
    row.startTime = r.fileStart;
    row.endTime = now;
    row.recordType = r.recordType;
    row.fileSizeKb = static_cast<int64_t>(r.bytes / 1024);
    row.filePath = r.path;
    std::lock_guard lock(m_shared);
    m_closed.push_back(std::move(row));
}

// Looks up the token under m_shared only, then holds just the recording's mutex while writing. An
// unknown token, such as one from a stopped stream, is ignored.
void Engine::OnData(uint64_t token, const uint8_t* data, size_t length)
{
    std::shared_ptr<Recording> r;
    {
        std::lock_guard lock(m_shared);
        const auto it = m_byToken.find(token);
        if (it == m_byToken.end())
            return;
        r = it->second;
    }
    std::lock_guard lock(r->mutex);
    r->tracker.Feed(data, length, [&](const uint8_t* piece, size_t n, bool keyStart) {
        // A file starts at a key frame, so that each one decodes alone; a
        // stream whose frames cannot be told apart is cut where it stands.
        const bool cutHere = keyStart || !r->tracker.Synced();
        // A cut that is due waits for the next key frame. Without an open file, pieces are dropped
        // until a cut point, so every file begins at one.
        if (r->fd >= 0 && r->cutDue && cutHere)
            CloseFile(*r, m_hooks.clock());
        if (r->fd < 0) {
            if (!cutHere)
                return;
            if (!OpenFile(*r, m_hooks.clock()))
                return;
        }
        // A failed write closes the file, which is indexed if it already holds bytes. The next cut
        // point tries a new file, and a successful write re-enables failure logging.
        if (!WriteAll(r->fd, piece, n)) {
            if (!r->writeFailed)
                Log("write failed: " + r->path + ": " + std::strerror(errno));
            r->writeFailed = true;
            CloseFile(*r, m_hooks.clock());
            return;
        }
        r->writeFailed = false;
        r->bytes += n;
    });
}

// Rows are taken out under the lock and written to the index unlocked, so OnData is never held up
// by index writes.
void Engine::IndexClosedFiles()
{
    std::vector<IndexRow> closed;
    {
        std::lock_guard lock(m_shared);
        closed.swap(m_closed);
    }
    for (IndexRow& row : closed) {
        row.fileDriver = PathDriver(row.filePath);
        if (std::string why = m_index.Insert(row); !why.empty())
            Log("index row not written for " + row.filePath + ": " + why);
    }
}

// A negative free-space value means unknown and changes nothing. At or above the limit, recording
// resumes. Below it, and only with cover enabled, the oldest indexed files in the folder are
// deleted in batches of 8, rechecking free space after each one. A file already missing still
// loses its index row.
void Engine::KeepFreeSpace()
{
    if (!m_hooks.freeSpaceMb)
        return;
    const std::string folder = BackupFolder();
    int64_t free = m_hooks.freeSpaceMb(folder);
    if (free < 0)
        return;  // unknown: no reason to delete or stop
    const int64_t limit = m_storage.miniLimitSpaceMb;
    if (free >= limit) {
        if (m_spaceStopped)
            Log("free space " + std::to_string(free) + " MB: recording again");
        m_spaceStopped = false;
        return;
    }
    if (m_plan.cover || m_storage.isTimeCover) {
        int deleted = 0;
        while (free < limit && deleted < kMaxDeletesPerTick) {
            const std::vector<IndexRow> rows = m_index.Oldest(folder, 8);
            if (rows.empty())
                break;
            for (const IndexRow& row : rows) {
                if (::unlink(row.filePath.c_str()) != 0 && errno != ENOENT) {
                    Log("cannot delete " + row.filePath + ": " + std::strerror(errno));
                    // Raising deleted to the cap ends both loops. The check below then returns
                    // without stopping recording, leaving the retry to the next tick.
                    deleted = kMaxDeletesPerTick;  // try again next tick
                    break;
                }
                m_index.Remove(row.id);
                Log("deleted for room: " + row.filePath);
                ++deleted;
                free = m_hooks.freeSpaceMb(folder);
                if (free >= limit || deleted >= kMaxDeletesPerTick)
                    break;
            }
        }
        if (free >= limit)
            return;
        // Reaching the cap returns without stopping recording; more files are deleted next tick.
        // Stopping happens only when cover is off or there was nothing left to delete.
        if (deleted > 0 && deleted >= kMaxDeletesPerTick)
            return;  // more next tick
    }
    if (!m_spaceStopped)
        Log("free space " + std::to_string(free) + " MB below " + std::to_string(limit) + " MB: recording stopped");
    m_spaceStopped = true;
}

// The order matters. Alarms update the targets before Wanted reads them, and space is checked
// before Wanted, which returns nothing while space is short. Stops come before starts.
void Engine::Tick()
{
    const time_t now = m_hooks.clock();
    ProcessAlarms(now);
    IndexClosedFiles();  // before making room, so that the newest closed files count
    KeepFreeSpace();
    const std::set<Key> wanted = Wanted(now);
    for (auto it = m_recordings.begin(); it != m_recordings.end();) {
        auto next = std::next(it);
        if (!wanted.count(it->first))
            StopRecording(it);
        it = next;
    }
    for (const Key& key : wanted)
        if (!m_recordings.count(key))
            StartRecording(key, now);
    for (auto& [key, r] : m_recordings) {
        std::lock_guard lock(r->mutex);
        // Only marks the cut, which OnData makes at the next key frame. With 15 minutes, a file
        // open for 900 seconds is marked.
        if (r->fd >= 0 && now - r->fileStart >= static_cast<time_t>(r->packMinutes) * 60)
            r->cutDue = true;
    }
    // The sources of alarm rules stay logged in, so that their alarms arrive.
    for (const AlarmRule& rule : m_rules)
        EnsureSession(rule.devId, now);
    // Devices neither recorded nor watched are logged out.
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        // A session stays while any recording or alarm rule uses its device.
        const uint32_t dev = it->first;
        bool used = std::any_of(m_recordings.begin(), m_recordings.end(),
                                [dev](const auto& r) { return std::get<0>(r.first) == dev; }) ||
                    std::any_of(m_rules.begin(), m_rules.end(), [dev](const AlarmRule& r) { return r.devId == dev; });
        // A failed login keeps its retry time until it is due.
        if (!used && (it->second.handle != 0 || now >= it->second.nextTry)) {
            if (it->second.handle != 0)
                m_access->Logout(m_devices.at(dev), it->second.handle);
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    // This second pass picks up files closed by StopRecording during this same tick.
    IndexClosedFiles();
}

// Stops every recording, indexes the files that closes, then logs out each live session whose
// device is still known.
void Engine::Shutdown()
{
    while (!m_recordings.empty())
        StopRecording(m_recordings.begin());
    IndexClosedFiles();
    for (auto& [dev, s] : m_sessions) {
        const auto d = m_devices.find(dev);
        if (s.handle != 0 && d != m_devices.end())
            m_access->Logout(d->second, s.handle);
    }
    m_sessions.clear();
}

// Reports (device, channel, record type). Timed recordings keep kRecordTimed, and alarm ones carry
// the type their target had at start.
std::set<Engine::Active> Engine::ActiveRecordings() const
{
    std::set<Active> out;
    for (const auto& [key, r] : m_recordings)
        out.insert({std::get<0>(key), std::get<1>(key), r->recordType});
    return out;
}

} // namespace vaultron
