#pragma once

#include <QString>

class QWidget;

// The save mode of NZB intake: copies the NZB file to the path the user chose
// in the NZB download dialog, with the boxes and log lines that go with it.
class NzbSaveToDisk
{
public:
    // Copies nzbPath to savePath. An existing file there is replaced only when
    // replace is set (the user agreed in the dialog); otherwise the copy takes
    // the first free collision name beside it. Shows the success box, or an
    // error box and an ERROR log line; answers the path written, or "".
    static QString save(QWidget* parent, const QString& nzbPath, const QString& title,
                        const QString& savePath, bool replace);
};
