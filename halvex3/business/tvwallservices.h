// What the TV-wall pages reach through replaceable calls: their message
// boxes. Tests answer the boxes; an empty member falls back to the main
// window's warning sink (warnings only) and else to a modal box.
#pragma once

#include "base/language.h"

#include <QString>

#include <functional>

class QWidget;

struct TVWALL_SERVICES {
    // A warning box (parent, title, text) with one "OK" button.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
    // A critical box with one "OK" button.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> critical;
    // A question with "OK" (first, default, no escape button) and "Cancel";
    // true for "OK".
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> question;
};

namespace tvwall {

TVWALL_SERVICES& Services();

// Boxes with looked-up title and text.
void Warn(QWidget* parent, const char* titleKey, const QString& textKey);
void Critical(QWidget* parent, const char* titleKey, const QString& textKey);
bool Ask(QWidget* parent, const char* titleKey, const QString& textKey);
// Posts an operator-action notice with the looked-up text of the key.
void PostNotice(const char* key);

} // namespace tvwall
