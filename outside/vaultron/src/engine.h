// The recording work of Vaultron.
//
// Timed recording: while it is on and the local time lies in a period of
// today's plan, each camera of the plan whose device is known is recorded
// from its main stream into the backup folder, a new file every pack
// interval. Alarm recording, whether timed recording is on or not: the source
// devices of the alarm rules with recording set are logged in, and an alarm
// start records the source camera (video source) or the cameras of the
// rule's policies (alarm-input source) until the rule's time after the end.
// Every closed file becomes a row of the recording index. Below the free
// space limit it deletes its own oldest recordings when overwriting is on,
// else stops recording until there is room again.
//
// Threads: Tick, Reload, SetTimedRecording and Shutdown on one thread (the
// command loop's); OnData and OnAlarmState on any thread (the plug-ins'
// receive threads). The clock and free-space reader are called from both.
#pragma once

#include "frames.h"
#include "plan.h"
#include "recordindex.h"

#include <array>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vaultron {

// How Vaultron reaches devices: the plug-ins in the program, a fake in tests.
class DeviceAccess {
public:
    virtual ~DeviceAccess() = default;
    // A session handle, 0 on failure.
    virtual int Login(const Device& device) = 0;
    virtual void Logout(const Device& device, int session) = 0;
    // Starts the main stream of `channel`; its bytes go to
    // Engine::OnData(token, ...). A stream handle, 0 on failure.
    virtual int StartStream(const Device& device, int session, int channel, uint64_t token) = 0;
    // No OnData for the token once this returns.
    virtual void StopStream(const Device& device, int stream) = 0;
};

struct EngineHooks {
    std::function<time_t()> clock = [] { return std::time(nullptr); };
    // Free megabytes of the file system holding the path; -1 unknown.
    std::function<int64_t(const std::string&)> freeSpaceMb;
    // One line per event worth telling; none when unset.
    std::function<void(const std::string&)> log;
};

// Where the files are.
struct EnginePaths {
    std::string userFolder;     // backup.xml, backupPeriod.xml, alarmlink.xml, data.xml, Config.ini
    std::string defaultBackup;  // the backup folder when Config.ini names none
    std::string indexFile;      // StoryageInfo.db
};

enum RecordType { kRecordOtherAlarm = 1, kRecordMotion = 2, kRecordTimed = 3 };

class Engine {
public:
    // Bound of the queue of alarm reports between the plug-ins and Tick;
    // when full, new reports are dropped (and counted in the log).
    static constexpr size_t kMaxQueuedAlarms = 1024;
    // A failed login or stream start is retried after this many seconds.
    static constexpr int kRetrySeconds = 10;
    // At most this many recordings are deleted per tick to make room.
    static constexpr int kMaxDeletesPerTick = 64;

    Engine(DeviceAccess* access, EnginePaths paths, EngineHooks hooks);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Reads the five files; a file that cannot be read keeps what was read
    // before (logged). Recordings of changed devices restart.
    void Reload();
    void SetTimedRecording(bool on);
    bool TimedRecording() const { return m_timed; }
    // Starts, stops and cuts recordings as the time, the plan and the alarms
    // ask, indexes closed files and keeps the free space.
    void Tick();
    // Closes every recording (indexed) and logs out every device.
    void Shutdown();

    void OnData(uint64_t token, const uint8_t* data, size_t length);
    // One alarm class of a device: 32 channel bytes, 0 off.
    void OnAlarmState(uint32_t devId, int alarmClass, const uint8_t* states, size_t length);

    // For tests and the README: what is being recorded now.
    struct Active {
        uint32_t devId;
        int channel;
        int recordType;
        bool operator<(const Active& o) const
        {
            return std::tie(devId, channel, recordType) < std::tie(o.devId, o.channel, o.recordType);
        }
        bool operator==(const Active&) const = default;
    };
    std::set<Active> ActiveRecordings() const;
    const BackupPlan& Plan() const { return m_plan; }
    std::string BackupFolder() const;
    bool StoppedForSpace() const { return m_spaceStopped; }

    // A file name part: letters, digits, '-' and '_' kept (and UTF-8 text
    // beyond ASCII), anything else '_', at most 64 bytes.
    static std::string CleanName(const std::string& name);
    // Whether local time `t` lies in a period of its weekday.
    static bool InPeriod(const BackupPlan& plan, time_t t);

private:
    struct Recording;
    struct Session {
        int handle = 0;
        time_t nextTry = 0;
    };
    struct AlarmTarget {
        std::set<std::tuple<uint32_t, int, int>> activeSources;  // (device, channel, class)
        time_t until = 0;
        int recordType = kRecordOtherAlarm;
        int timeAfter = 0;
    };
    struct QueuedAlarm {
        uint32_t devId;
        int alarmClass;
        uint8_t states[32];
    };
    using Key = std::tuple<uint32_t, int, bool>;  // device, channel, alarm

    void Log(const std::string& line) const;
    void ProcessAlarms(time_t now);
    std::set<Key> Wanted(time_t now) const;
    bool EnsureSession(uint32_t devId, time_t now);
    void StartRecording(const Key& key, time_t now);
    void StopRecording(std::map<Key, std::shared_ptr<Recording>>::iterator it);
    void IndexClosedFiles();
    void KeepFreeSpace();
    int PackMinutes(bool alarm) const;
    void CloseFile(Recording& r, time_t now);  // r.mutex held
    bool OpenFile(Recording& r, time_t now);   // r.mutex held

    DeviceAccess* m_access;
    EnginePaths m_paths;
    EngineHooks m_hooks;
    RecordIndex m_index;

    BackupPlan m_plan;
    std::map<uint32_t, Device> m_devices;
    std::vector<AlarmRule> m_rules;
    StorageSettings m_storage;
    bool m_timed = false;
    bool m_spaceStopped = false;

    std::map<uint32_t, Session> m_sessions;
    std::map<Key, std::shared_ptr<Recording>> m_recordings;
    std::map<Key, time_t> m_startRetry;
    std::map<std::pair<uint32_t, int>, AlarmTarget> m_alarmTargets;
    std::map<std::pair<uint32_t, int>, std::array<uint8_t, 32>> m_alarmStates;
    uint64_t m_nextToken = 1;

    // Shared with the plug-in threads.
    mutable std::mutex m_shared;
    std::map<uint64_t, std::shared_ptr<Recording>> m_byToken;
    std::deque<QueuedAlarm> m_alarmQueue;
    size_t m_droppedAlarms = 0;
    std::vector<IndexRow> m_closed;
};

} // namespace vaultron
