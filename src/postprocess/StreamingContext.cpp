#include "postprocess/StreamingContext.h"

#include <QProcess>

#include "engine/NzbFiles.h"

bool StreamingContext::downloadFinished() const
{
    // Read without a lock, as the engine's flag is a plain bool it only ever
    // moves to true once the last file is done; a stale read costs one poll.
    return nzb != nullptr && nzb->allFilesFinished;
}

void startPreviewPlayer(StreamingContext* context, const QString& filePath)
{
    if (!context)
        return;
    QProcess player;
    player.setProgram(context->playerPath);
    // The file comes after "--" so a name starting with "-" is never an option.
    player.setArguments(QStringList() << QStringLiteral("--quiet") << QStringLiteral("--loop")
                                      << QStringLiteral("--") << filePath);
    player.setStandardInputFile(QProcess::nullDevice());
    player.setStandardOutputFile(QProcess::nullDevice());
    player.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (player.startDetached(&pid))
        context->playerProcess = pid;
    context->playerStarted = true;
}
