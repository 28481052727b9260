// The look of an on/off switch: a tool button drawn as the "off" picture and,
// while checked, as the "on" picture.
#pragma once

inline constexpr const char* kSwitchStyle =
    "QToolButton{border:0px;border-radius:5px;background-image:url(:/resources/images/off.png);}"
    "QToolButton:checked{background-image:url(:/resources/images/on.png);}";
