// Helpers the PTZ panel and its two setup dialogs share: texts, the window
// slot check, request records and preset names.
#pragma once

#include "logic/busmsg.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

struct PTZ_POINT;
class QWidget;

namespace ptzsetup {

// The most bytes of UTF-8 a preset name may have: PTZ_POINT keeps 31.
constexpr int kMaxNameBytes = 31;
// Preset numbers travel in one byte.
constexpr int kMaxPreset = 255;

// Shows a warning with one OK button; tests put a recorder in its place.
using WarningFn = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
void ShowWarningBox(QWidget* parent, const QString& title, const QString& text);

QString Text(const char* key);

// The data store's key of a channel: "device:channel".
std::string ChannelKey(int32_t devId, int32_t channel);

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

} // namespace ptzsetup
