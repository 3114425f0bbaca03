#pragma once

#include <QString>

class AppConfiguration;

// The video player handed the previews.
class PlayerLookup
{
public:
    // The player setting; an empty one is filled with the player found on
    // PATH (plain "vlc" when there is none) and the file is saved at once.
    static QString playerPath(AppConfiguration& config);
};
