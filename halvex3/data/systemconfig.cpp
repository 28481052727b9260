/*
 * Reads and writes SYSTEM_CONFIG as two QSettings INI files: a global Config.ini in the program's
 * ../User folder for login and language, and a per-user Config.ini for the rest. Reading replaces
 * missing or zero values with defaults built from the user folder and the folder above ../User.
 * Writing sets only its own keys, then calls PrepareSettingsSave and syncs each file, global
 * first. TimeCheckOnDay decodes the weekday mask used for the time check.
 */
#include "data/systemconfig.h"

#include "data/datapaths.h"
#include "data/settingslock.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace halvex3 {

namespace {

// Absolute "../User" of the program folder, or empty when it does not exist.
QString ExistingUserRoot(const QString& programDir)
{
    QDir dir(programDir);
    // cd fails when the folder is missing. The global file is then neither read nor created.
    if (!dir.cd(QStringLiteral("../User")))
        return {};
    return dir.absolutePath();
}

// For example, programDir /opt/app/bin gives /opt/app, so the backup default becomes
// /opt/app/BackRecord.
QString FolderAboveUserRoot(const QString& programDir)
{
    // "../User/.." and "program/.." are the same folder.
    return QDir::cleanPath(QDir(programDir).absoluteFilePath(QStringLiteral("..")));
}

} // namespace

bool ReadSystemConfig(SYSTEM_CONFIG& config, const QString& userFolder, const QString& programDir)
{
    QSettings user(userFolder + QStringLiteral("/Config.ini"), QSettings::IniFormat);
    const QString userRoot = ExistingUserRoot(programDir);
    // Without ../User, AutoStart, AutoLogin and Language keep whatever `config` held before.
    if (!userRoot.isEmpty()) {
        QSettings global(userRoot + QStringLiteral("/Config.ini"), QSettings::IniFormat);
        config.AutoStart = global.value(QStringLiteral("Login/AutoStart")).toBool();
        config.AutoLogin = global.value(QStringLiteral("Login/AutoLogin")).toBool();
        const QString language = global.value(QStringLiteral("Basic/Language")).toString();
        // An empty or missing value keeps the existing language, "English" for a fresh config.
        if (!language.isEmpty())
            config.Language = language;
    }
    const QString above = FolderAboveUserRoot(programDir);

    STORAGE_CONFIG& s = config.Storage;
    config.StartRecordPlan = user.value(QStringLiteral("Basic/StartRecordPlan")).toBool();
    config.RecoverPreview = user.value(QStringLiteral("Basic/RecoverPreview")).toBool();
    config.Sound = user.value(QStringLiteral("Alarm/Sound")).toBool();
    config.SoundFile = user.value(QStringLiteral("Alarm/SoundFile")).toString();
    config.PopDialog = user.value(QStringLiteral("Alarm/PopDialog")).toBool();
    config.WindowsCount = user.value(QStringLiteral("Alarm/WindowsCount")).toInt();
    config.AcceptAll = user.value(QStringLiteral("Alarm/AcceptAll")).toBool();
    config.PopEmap = user.value(QStringLiteral("Alarm/PopEmap")).toBool();
    // The value is read unsigned, then cast to the signed field TimeCheckOnDay takes.
    config.isCheck = static_cast<int32_t>(user.value(QStringLiteral("Time/isCheck")).toUInt());
    // An absent or malformed time is a null time, which never matches the clock.
    config.CheckTime = QTime::fromString(user.value(QStringLiteral("Time/CheckTime")).toString(), QStringLiteral("hh:mm:ss"));
    s.PicturePath = user.value(QStringLiteral("Storage/PicturePath")).toString();
    s.HandleRecordPath = user.value(QStringLiteral("Storage/HandleRecordPath")).toString();
    s.RemoteRecordPath = user.value(QStringLiteral("Storage/RemoteRecordPath")).toString();
    s.BackupRecordPath = user.value(QStringLiteral("Storage/BackupRecordPath")).toString();
    // A missing key reads as 0 and is replaced below. A negative value is kept as is.
    s.MiniLimitSpace = user.value(QStringLiteral("Storage/MiniLimitSpace")).toInt();
    s.HandlePackInterval = user.value(QStringLiteral("Storage/HandlePackInterval")).toInt();
    s.isCover = user.value(QStringLiteral("Storage/isCover")).toBool();
    s.isTimeCover = user.value(QStringLiteral("Storage/isTimeCover")).toBool();
    s.TimePackInterval = user.value(QStringLiteral("Storage/TimePackInterval")).toInt();
    config.AlarmLogSaveTime = user.value(QStringLiteral("Others/AlarmLogSaveTime")).toInt();
    config.SystemLogSaveTime = user.value(QStringLiteral("Others/SystemLogSaveTime")).toInt();

    // For example, userFolder /home/u/cfg gives /home/u/cfg/Picture.
    if (s.PicturePath.isEmpty())
        s.PicturePath = userFolder + QStringLiteral("/Picture");
    if (s.HandleRecordPath.isEmpty())
        s.HandleRecordPath = userFolder + QStringLiteral("/ManuRecord");
    if (s.RemoteRecordPath.isEmpty())
        s.RemoteRecordPath = userFolder + QStringLiteral("/RemoteRecord");
    if (s.BackupRecordPath.isEmpty())
        s.BackupRecordPath = above + QStringLiteral("/BackRecord");
    // A stored 0 is treated the same as a missing key and becomes 1024.
    if (s.MiniLimitSpace == 0)
        s.MiniLimitSpace = kDefaultMiniLimitSpaceMiB;
    if (config.AlarmLogSaveTime == 0)
        config.AlarmLogSaveTime = 10;
    if (config.SystemLogSaveTime == 0)
        config.SystemLogSaveTime = 10;
    // QSettings status is not checked, so a file that cannot be read yields the defaults above.
    return true;
}

bool WriteSystemConfig(const SYSTEM_CONFIG& config, const QString& userFolder, const QString& programDir)
{
    MakePrivateDir(userFolder);
    const QString userFile = userFolder + QStringLiteral("/Config.ini");
    const QString userRoot = ExistingUserRoot(programDir);
    const QString globalFile = userRoot.isEmpty() ? QString() : userRoot + QStringLiteral("/Config.ini");
    {
        // Both objects live in this block, so their destructors run before the return.
        QSettings user(userFile, QSettings::IniFormat);
        if (!globalFile.isEmpty()) {
            QSettings global(globalFile, QSettings::IniFormat);
            global.setValue(QStringLiteral("Login/AutoStart"), config.AutoStart);
            global.setValue(QStringLiteral("Login/AutoLogin"), config.AutoLogin);
            global.setValue(QStringLiteral("Basic/Language"), config.Language);
            // setValue only changes memory, so the file is first written at sync().
            // PrepareSettingsSave therefore comes right before it.
            PrepareSettingsSave(globalFile);
            global.sync();
        }
        const STORAGE_CONFIG& s = config.Storage;
        user.setValue(QStringLiteral("Basic/StartRecordPlan"), config.StartRecordPlan);
        user.setValue(QStringLiteral("Basic/RecoverPreview"), config.RecoverPreview);
        user.setValue(QStringLiteral("Alarm/Sound"), config.Sound);
        user.setValue(QStringLiteral("Alarm/SoundFile"), config.SoundFile);
        user.setValue(QStringLiteral("Alarm/PopDialog"), config.PopDialog);
        user.setValue(QStringLiteral("Alarm/WindowsCount"), config.WindowsCount);
        user.setValue(QStringLiteral("Alarm/AcceptAll"), config.AcceptAll);
        user.setValue(QStringLiteral("Alarm/PopEmap"), config.PopEmap);
        user.setValue(QStringLiteral("Time/isCheck"), static_cast<uint>(config.isCheck));
        // A null CheckTime is written as an empty string, which reads back as a null time.
        user.setValue(QStringLiteral("Time/CheckTime"), config.CheckTime.toString(QStringLiteral("hh:mm:ss")));
        user.setValue(QStringLiteral("Storage/PicturePath"), s.PicturePath);
        user.setValue(QStringLiteral("Storage/HandleRecordPath"), s.HandleRecordPath);
        user.setValue(QStringLiteral("Storage/RemoteRecordPath"), s.RemoteRecordPath);
        user.setValue(QStringLiteral("Storage/BackupRecordPath"), s.BackupRecordPath);
        user.setValue(QStringLiteral("Storage/MiniLimitSpace"), s.MiniLimitSpace);
        user.setValue(QStringLiteral("Storage/HandlePackInterval"), s.HandlePackInterval);
        user.setValue(QStringLiteral("Storage/isCover"), s.isCover);
        user.setValue(QStringLiteral("Storage/isTimeCover"), s.isTimeCover);
        user.setValue(QStringLiteral("Storage/TimePackInterval"), s.TimePackInterval);
        user.setValue(QStringLiteral("Others/AlarmLogSaveTime"), config.AlarmLogSaveTime);
        user.setValue(QStringLiteral("Others/SystemLogSaveTime"), config.SystemLogSaveTime);
        PrepareSettingsSave(userFile);
        user.sync();
    }
    return true;
}

bool TimeCheckOnDay(int32_t isCheck, int dayOfWeek)
{
    // The range check keeps the shift within 1..7; day 0 would otherwise test the on bit.
    if (dayOfWeek < 1 || dayOfWeek > 7)
        return false;
    // >> binds tighter than &. For example, isCheck 5 (binary 101) is on and true for Tuesday (2)
    // but false for Monday (1); isCheck 4 is false on every day, because bit 0 is off.
    return (isCheck & 1) && (isCheck >> dayOfWeek & 1);
}

} // namespace halvex3
