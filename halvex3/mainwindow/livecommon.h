// Small helpers shared by the live page, its side panel and the alarm pop-up:
// posting onto the bus through the main window, and where picture files may
// go.
#pragma once

#include "logic/busmsg.h"
#include "base/language.h"

#include <QString>

class CMainWindowOps;

namespace livepage {

// The main window's operations (the registered instance, else the main
// window itself); null before it exists.
CMainWindowOps* Ops();
// Posts through the main window; -1 when there is none.
int Post(CMD_MSG* msg);

// The UTF-8 form of the path fits a bus text field with its terminating zero.
bool FitsMsgText(const QString& path);
// The file lies directly in the folder (no part of its name leads elsewhere).
bool StaysInFolder(const QString& file, const QString& folder);
// The picture folder exists, made when missing. False, with the text key of
// the refusal in `refusal`, for an empty setting (it would put pictures at
// the file-system root) or a folder that cannot be made.
bool PictureFolderReady(const QString& folder, const char** refusal);
// The path of picture `name` in `folder`; empty, with the text key of the
// refusal in `refusal`, when the name leads out of the folder or the path
// does not fit a bus text (a cut one would name another file).
QString PicturePathIn(const QString& folder, const QString& name, const char** refusal);

} // namespace livepage
