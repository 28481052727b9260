// The operator's actions in the notice lists.
#pragma once

#include <QString>

#include <cstdint>

struct CMD_MSG;

namespace halvex3 {

// Makes `msg` an operation notice (class 10) stamped `when` (seconds since
// 1970) with `text` as UTF-8, cut at a character boundary to the record's
// field. The caller has made `msg` with its code and sender.
void FillOperationNotice(CMD_MSG* msg, const QString& text, int64_t when);

// Puts an operation notice (code 5, class 10) into the GUI inbox: `text` as
// UTF-8, cut at a character boundary to the record's field; stamped `when`
// (seconds since 1970), or the current time for 0.
void PostOperationNotice(const QString& text, int64_t when = 0);

// The notice of a device's login: "Device[name]" then success or failure.
QString LoginNoticeText(const QString& deviceName, bool success);

} // namespace halvex3
