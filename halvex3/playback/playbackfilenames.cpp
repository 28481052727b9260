/*
 * Builds snapshot, clip and download file names from a device name, channel, window and time,
 * keeps a joined path inside its folder, and formats the date and progress texts of download rows;
 * each result depends only on the arguments.
 */
#include "playback/playbackfilenames.h"

#include "base/filenamepart.h"
#include "base/globalfunc.h"

#include <QDir>
#include <QFileInfo>

namespace pbname {

QString Stamp(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyyMMdd_hhmmss"));
}

QString Stamp(int64_t seconds)
{
    DATE_TIME d{};
    TimeToDateTime(&d, seconds);
    // Each field is zero-padded to a fixed width, so stamps sort by time as text.
    return QString::asprintf("%04d%02d%02d_%02d%02d%02d", d.nYear, d.nMonth, d.nDay, d.nHour, d.nMinute, d.nSecond);
}

QString PaneFileName(int kind, int window, bool local, const QString& devName, int channel, const QDateTime& now)
{
    const QString t = Stamp(now);
    const QString name = SafeFileComponent(devName);
    if (kind == KindSnapshot) {
        return local ? QStringLiteral("WndNo_%1CapTime_%2.bmp").arg(window).arg(t)
                     : QStringLiteral("%1_%2_%3CapTime_%4.bmp")
                           .arg(name, QString::number(channel + 1), QString::number(window), t);
    }
    if (kind == KindClip) {
        const QString ext = QStringLiteral("dav");
        // The second arg call fills %2 with the stamp and %3 with the extension; in the remote
        // name, channel 0 is written as "1".
        return local ? QStringLiteral("Local_WndNo_%1_StartTime_%2.%3").arg(window).arg(t, ext)
                     : QStringLiteral("Net_%1_%2_%3_StartTime_%4.%5")
                           .arg(name, QString::number(channel + 1), QString::number(window), t, ext);
    }
    return QString();
}

QString DownloadFileName(int devFac, const QString& devName, int channel, int64_t start, bool picture)
{
    // A devFac of 5 gives the prefix "05".
    return QStringLiteral("%1_%2_%3_%4%5")
        .arg(QString::asprintf("%02d", devFac), SafeFileComponent(devName), QString::number(channel + 1),
             Stamp(start), picture ? QStringLiteral(".jpg") : QStringLiteral(".h264"));
}

QString JoinInside(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || name.isEmpty())
        return QString();
    const QString dir = QDir::cleanPath(QDir(folder).absolutePath());
    const QString path = QDir::cleanPath(dir + QLatin1Char('/') + name);
    // Rejects a name that cleaning moves out of the folder or alters, returning empty: "../x"
    // resolves to the parent folder, and "a/b" has the file name "b", not "a/b".
    if (QFileInfo(path).absolutePath() != dir || QFileInfo(path).fileName() != name)
        return QString();
    return path;
}

QString RowDateText(int64_t seconds)
{
    DATE_TIME d{};
    TimeToDateTime(&d, seconds);
    return QStringLiteral("%1-%2.%3 %4:%5:%6")
        .arg(d.nYear)
        .arg(d.nMonth)
        .arg(d.nDay)
        .arg(d.nHour)
        .arg(d.nMinute)
        .arg(d.nSecond);
}

QString ProgressText(int position)
{
    // With 'g' and precision 15, trailing zeros are dropped: 1000 gives "100%" and 5 gives "0.5%".
    return QStringLiteral("%1%").arg(QString::number(position / 10.0, 'g', 15));
}

} // namespace pbname
