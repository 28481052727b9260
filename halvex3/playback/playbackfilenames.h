// Names of the files the playback window writes: snapshots and clips of a
// pane, downloaded recordings and pictures; and the texts of download rows.
// Pure functions of their arguments (the clock is an argument), so every
// rule is testable without a window.
//
// A device name comes from the operator or the device and is put into a file
// name: each such component is made safe first (no separator, no control
// character, never "." or ".."), and a joined path is accepted only when it
// lies directly in its folder.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace pbname {

enum Kind { KindSnapshot = 1, KindClip = 2 };

// "yyyyMMdd_hhmmss" of a local date and time.
QString Stamp(const QDateTime& t);
// The same of a time in seconds since 1970, in local time.
QString Stamp(int64_t seconds);

// The file name of a snapshot (kind 1) or a clip (kind 2) of a pane:
// local (a local file) or remote with the device's name and channel
// (from 0). Empty for any other kind.
QString PaneFileName(int kind, int window, bool local, const QString& devName, int channel, const QDateTime& now);

// "%02d_<name>_<channel + 1>_<local start stamp>" + ".h264", or ".jpg" for a
// picture.
QString DownloadFileName(int devFac, const QString& devName, int channel, int64_t start, bool picture);

// folder + "/" + name when the result names a file directly inside the
// folder (after cleaning); empty otherwise.
QString JoinInside(const QString& folder, const QString& name);

// A download row's date: "%1-%2.%3 %4:%5:%6" of local time, no padding.
QString RowDateText(int64_t seconds);
// "%1%" of position / 10 in the shortest form (456 → "45.6%").
QString ProgressText(int position);

} // namespace pbname
