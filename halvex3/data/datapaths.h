// Where the program finds its files: the program folder, the shared "../User"
// folder beside it and the global Config.ini, plus the owner-only folder and
// file modes used for everything that may hold a secret.
#pragma once

#include <QString>

namespace halvex3 {

// The program folder: Qt's application folder unless an override is set.
QString ProgramDir();
// Overrides the program folder (tests, tools); an empty text clears it.
void SetProgramDir(const QString& dir);

// Absolute, cleaned path of "../User" seen from the program folder.
QString UserRootDir();
// UserRootDir() + "/Config.ini".
QString GlobalConfigPath();

// Creates the folder and its missing parents, each new one 0700; the folder
// itself, about to be written into, is limited to its owner when it exists.
// True when the folder exists afterwards.
bool MakePrivateDir(const QString& dir);
// Creates the file empty and 0600 when it does not exist, or limits an
// existing one to its owner, and limits its folder, for a writer that keeps
// the mode of the file it finds (SQLite, Qt's settings, the plug-ins and the
// player library that write the recordings, pictures and downloads the
// program names). True when the file exists afterwards.
bool CreatePrivateFile(const QString& file);
// Copies `source` to the new file `target`, created 0600 (a copy would
// otherwise take the source's mode). Fails when `target` exists; a failed
// copy leaves no target behind.
bool CopyToPrivateFile(const QString& source, const QString& target);

} // namespace halvex3
