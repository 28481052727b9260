// Settings files (Config.ini) are saved through Qt, which guards each save
// with a lock file beside the file ("<file>.lock"): its writer creates it,
// holds an flock() on it and writes its process number into it. A writer
// killed between creating the lock and writing its number leaves an empty
// lock that Qt takes for stale only after 30 s, and every later save of the
// file waits that long. A lock that names a process is left to Qt, which
// checks that process itself.
#pragma once

#include <QString>

namespace halvex3 {

// Removes the lock file of `settingsFile` when it names no process and no
// process holds it. A lock younger than half a second may still be in its
// creator's hands between creating and locking it, so it is looked at again
// for at most about two seconds before the save goes ahead (Qt then waits as
// usual). Call before each save of a settings file.
void ClearAbandonedSettingsLock(const QString& settingsFile);

// Readies a settings file for a save: creates it empty and 0600 when missing
// and limits an existing one to its owner. Qt would create a missing file
// with the umask's mode, and it saves into a temporary that takes the mode of
// the file it replaces; so the settings are never where another account could
// read them, not even for a moment. Then clears an abandoned lock as above.
// Call right before each save.
void PrepareSettingsSave(const QString& settingsFile);

} // namespace halvex3
