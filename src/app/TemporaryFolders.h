#pragma once

#include <QString>

class AppConfiguration;

// The start-up clean-up of the queue-record folder and of the preview and
// extraction folders, and the private base those folders default to.
class TemporaryFolders
{
public:
    // Default home of preview and extraction folders, under the user's cache
    // folder (path only; whoever creates it makes it owner-only, 0700).
    static QString privateBase();

    // nzbsLoaded is what the queue loader returned: the queue-record folder
    // is emptied only after 0. A negative count (the queue was not loaded, or
    // files there were left unloaded) keeps the folder as it is.
    static void cleanAtStartup(AppConfiguration& config, int nzbsLoaded);
};
