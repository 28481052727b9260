// Where the user pages keep a user's files, and the operation notice they
// post. Every path is built from a name that passed IsValidUserName and is a
// direct child of the "../User" folder; nothing follows a symbolic link out.
#pragma once

#include <QString>

namespace halvex3 {

// Account names are letters and digits only (what the form's validator
// admits); anything else is never turned into a path or a table name.
bool IsValidUserName(const QString& name);

// The user's folder: "../User/<name>" when that folder exists as typed,
// otherwise "../User/<name in lower case>" (where new users are created).
// Empty for an invalid name.
QString UserFolderPath(const QString& name);

// Removes a user folder with everything in it, hidden entries included.
// Symbolic links are removed, never followed, so their targets stay. Only a
// direct child of the "../User" folder that is a real folder is touched;
// false otherwise. Entries that cannot be removed are skipped.
bool RemoveUserFolder(const QString& folder);

} // namespace halvex3
