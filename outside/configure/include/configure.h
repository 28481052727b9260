// The remote-configuration component: draws a device's configuration page
// inside the host's widget and reads and writes configuration records
// through the two callbacks the host gives it. Every call is made on the GUI
// thread; the callbacks are called there too.
#pragma once

#include <QString>

class QRect;
class QWidget;

#define CONFIGURE_EXPORT __attribute__((visibility("default")))

// Read: fills `buffer` with the record of (type, channel); 0 on success.
typedef int (*CONFIGURE_GET_PROC)(int type, int channel, int ignored, void* buffer, void* user, int extra);
// Write: sends the record in `buffer` for (type, channel); 0 on success.
typedef int (*CONFIGURE_SET_PROC)(int type, int channel, void* buffer, void* user, int extra);

// Texts of the page from a language file ([String] section); a missing file
// keeps the built-in English texts.
CONFIGURE_EXPORT bool Configure_Language(QString path);
// Builds the page inside `parent` (false for null or a second call with
// another parent while the first still exists).
CONFIGURE_EXPORT bool Configure_Init(QWidget* parent);
// `user` is handed back to the callbacks; it is as wide as a pointer.
CONFIGURE_EXPORT bool Configure_SetCallbackFunc(void* get, void* set, unsigned long user);
// Reads type 0 (the device's counts) and shows them; false without page or
// read callback, or when the read failed.
CONFIGURE_EXPORT bool Configure_Refresh();
// Places the page over `rect` (in the parent's coordinates) and shows or
// hides it.
CONFIGURE_EXPORT bool Configure_MoveWindow(QRect* rect, bool show);
