// Client settings: the global ../User/Config.ini (login, language, title,
// DDNS server) and the per-user Config.ini (alarm behaviour, time sync,
// storage paths and limits, log keeping), both Qt INI files.
#pragma once

#include <QString>
#include <QTime>

#include <cstdint>

// Free space the recording drive keeps when the setting is missing or 0: 1 GB,
// stored in MB as the settings page writes it (its GB box x 1024).
constexpr int32_t kDefaultMiniLimitSpaceMiB = 1024;

struct STORAGE_CONFIG {
    STORAGE_CONFIG() = default;
    ~STORAGE_CONFIG() = default;

    QString PicturePath;
    QString HandleRecordPath;
    QString RemoteRecordPath;
    QString BackupRecordPath;
    int32_t MiniLimitSpace = kDefaultMiniLimitSpaceMiB;  // MB the recording drive must keep free
    int32_t HandlePackInterval = 0;
    int32_t PictureFormat = 0;       // 0 JPEG, 1 BMP; lives only while the program runs
    bool isCover = false;
    int32_t TimePackInterval = 15;   // 0 once read from a file without the key
    bool isTimeCover = false;

    bool operator==(const STORAGE_CONFIG&) const = default;
};

struct SYSTEM_CONFIG {
    SYSTEM_CONFIG() = default;

    QString Language = QStringLiteral("English");
    bool AutoStart = false;
    bool AutoLogin = false;
    bool StartRecordPlan = false;
    bool RecoverPreview = false;
    bool Sound = false;
    QString SoundFile;
    bool PopDialog = false;
    bool PopEmap = false;
    int32_t WindowsCount = 0;
    bool AcceptAll = false;
    int32_t isCheck = 0;             // bit 0 on, bit n (1..7) = Monday..Sunday
    QTime CheckTime = QTime(0, 0, 0);
    STORAGE_CONFIG Storage;
    int32_t AlarmLogSaveTime = 10;   // days
    int32_t SystemLogSaveTime = 10;  // days

    bool operator==(const SYSTEM_CONFIG&) const = default;
};

namespace halvex3 {

// Fills `config` from the per-user file userFolder + "/Config.ini" and, when
// programDir/../User exists, the global file there. Always true.
bool ReadSystemConfig(SYSTEM_CONFIG& config, const QString& userFolder, const QString& programDir);
// Writes `config` back; keys of the files it does not own are kept. Both files
// are left readable by the owner only. Always true.
bool WriteSystemConfig(const SYSTEM_CONFIG& config, const QString& userFolder, const QString& programDir);

// True when the daily time synchronisation is on for the weekday (1 Monday ..
// 7 Sunday, as QDate::dayOfWeek gives it).
bool TimeCheckOnDay(int32_t isCheck, int dayOfWeek);

} // namespace halvex3
