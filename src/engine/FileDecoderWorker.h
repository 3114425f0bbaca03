#pragma once

#include <QString>
#include <QThread>

class NzbFile;

// A file decoder thread as the download manager drives it: it takes complete
// files from DownloadNzbManager::takeNextFileToDecode, reports each one, and
// stops by flag (a file being assembled is finished first).
class FileDecoderWorker : public QThread
{
    Q_OBJECT

public:
    using QThread::QThread;

    virtual void requestStop() = 0;
    // Seconds to sleep after each decoded segment (the decoding priority).
    virtual void setPause(int seconds) = 0;

signals:
    void signalDecoded(NzbFile* file);
    void signalFileWarning(NzbFile* file, QString text);
    void signalFileDecodedProgress(NzbFile* file, quint32 done, quint32 total);
    // The file's output could not be written in folder (a full disk): the
    // file is not decoded, its raw articles stay, and it waits to be decoded
    // again once there is room.
    void signalNoSpace(NzbFile* file, QString folder, QString error);
};
