#pragma once

#include <QString>

// Plays the program's short sounds without waiting for them. A sound that
// cannot be played (no file, no audio output) is skipped silently.
class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;

    // A relative path is taken from the program's folder, as the sounds
    // ship beside the program ("./MP3/alarm.mp3").
    virtual void play(const QString& path, bool looped = false) = 0;
    // Stops every sound playing, looped ones included.
    virtual void stopAll() = 0;
};
