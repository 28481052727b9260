// Plays an alarm sound file once, asynchronously. The alarm pop-up owns one;
// tests put a recorder in its place.
#pragma once

#include <QString>

#include <memory>

class CAlarmSoundPlayer {
public:
    virtual ~CAlarmSoundPlayer() = default;
    // Starts the file and returns at once; never loops. A file that cannot be
    // played is left silent.
    virtual void Play(const QString& file) = 0;
};

// The program's player (Qt Multimedia's sound effect); each sound object
// lives until its file has played.
std::unique_ptr<CAlarmSoundPlayer> MakeAlarmSoundPlayer();
