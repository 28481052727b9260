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

// Creates the folder and its missing parents; the folders created here are
// readable by the owner only (0700). True when the folder exists afterwards.
bool MakePrivateDir(const QString& dir);
// Limits an existing file to its owner (0600); false when that failed.
bool RestrictToOwner(const QString& file);

} // namespace halvex3
