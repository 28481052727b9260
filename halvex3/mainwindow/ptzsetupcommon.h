// Helpers the PTZ panel and its two setup dialogs share: texts, the window
// slot check, request records and preset names.
#pragma once

#include "logic/busmsg.h"
#include "base/language.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

struct PTZ_POINT;
class QHBoxLayout;
class QLabel;
class QObject;
class QToolButton;
class QWidget;

namespace ptzsetup {

// The most bytes of UTF-8 a preset name may have: PTZ_POINT keeps 31.
constexpr int kMaxNameBytes = 31;
// Preset numbers travel in one byte.
constexpr int kMaxPreset = 255;


// True when live window slot `wnd` exists and shows live video (state 1).
bool WindowIsLive(int wnd);
// Copies the device id and channel of live window slot `wnd`; false when the
// slot is missing or not live.
bool LiveWindowSource(int wnd, int32_t* devId, int32_t* channel);

// A zeroed request of `code` for the window, device and channel.
CMD_MSG MakeRequest(int code, int wnd, int32_t devId, int32_t channel);
// Posts through the main window's command posting; -1 without a main window.
int Post(CMD_MSG* msg);

// The point's name as text: at most 31 bytes, decoded as UTF-8.
QString PointName(const PTZ_POINT& point);
// The name cell of a preset: its name, or its number when it has none.
QString NameCell(const PTZ_POINT& point);

// The longest start of `text` in UTF-8 that fits `maxBytes` without splitting
// a character.
QByteArray Utf8Prefix(const QString& text, int maxBytes);

// Reads a table cell or combo text as a decimal number, 0 when it is none.
int Number(const QString& text);

// ---- the setup dialogs' forms ------------------------------------------------
// Style of a setup dialog's frame and its grey buttons.
extern const char* const kFormStyle;
// A fixed-size grey button and a plain label, named for style and tests.
QToolButton* Button(QWidget* parent, const char* name);
QLabel* Label(QWidget* parent, const char* name);
// A strip title with a horizontal line to its right.
QHBoxLayout* TitleRow(QWidget* title);

// Replies reach the panel and the dialogs on the bus dispatcher's thread,
// while their tables and marks belong to the GUI thread: `handle` runs on
// `owner`'s thread with copies of the two records (at once when already
// there). Always 0, the dispatcher's "handled".
using ReplyFn = std::function<void(const CMD_MSG& request, const CMD_MSG& reply)>;
int OnGuiThread(QObject* owner, const CMD_MSG* request, const CMD_MSG* reply, ReplyFn handle);

} // namespace ptzsetup
