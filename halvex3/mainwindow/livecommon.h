// Small helpers shared by the live page, its side panel and the alarm pop-up:
// posting onto the bus through the main window, text lookup, and picture
// file names built from operator-given names.
#pragma once

#include "logic/busmsg.h"

#include <QString>

class CMainWindowOps;
class QMetaObject;
class QObject;

namespace livepage {

// The main window's operations (the registered instance, else the main
// window itself); null before it exists.
CMainWindowOps* Ops();
// Posts through the main window; -1 when there is none.
int Post(CMD_MSG* msg);
QString Text(const char* key);

// A device name or translated text as a part of one file name: path
// separators, the characters file systems refuse and control characters
// become "_", and a part made of dots only (".", "..") becomes "_" as well.
QString SafeFileComponent(const QString& in);
// The UTF-8 form of the path fits a bus text field with its terminating zero.
bool FitsMsgText(const QString& path);
// The file lies directly in the folder (no part of its name leads elsewhere).
bool StaysInFolder(const QString& file, const QString& folder);

// Connects `signal` of the sender to the receiver's method of that
// signature when the receiver has one (the main window's slots, reached by
// name so that a page also works under a plain parent). False when the
// receiver is null or lacks the method.
bool ConnectByName(QObject* sender, const char* signal, QObject* receiver, const char* method);
// The object that has `member` (a slot or signal signature): the given parent
// when it has one, else the main window; null when neither has it. Pages are
// made with the main window as parent, but may sit in a container.
QObject* OwnerWith(QObject* parent, const char* member);

} // namespace livepage
