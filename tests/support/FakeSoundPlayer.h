#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include "platform/SoundPlayer.h"

// Records the sounds asked for, in order, with their loop flag.
class FakeSoundPlayer : public SoundPlayer
{
public:
    void play(const QString& path, bool looped = false) override
    {
        played.append(qMakePair(path, looped));
        if (looped)
            loopPlaying = true;
    }
    void stopAll() override
    {
        ++stops;
        loopPlaying = false;
    }

    QList<QPair<QString, bool>> played;
    bool loopPlaying = false;
    int stops = 0;
};
