/*
 * Plays sound files with a separate QMediaPlayer for each play() call, so sounds can overlap. A
 * started player sits in m_players until drop() takes it out: at the end of an unlooped sound, on
 * a failure, or through stopAll(). A looped one is rewound and restarted at its end. Failures are
 * not returned to the caller but logged through warnOnce().
 */
#include "platform/media/MediaSoundPlayer.h"

#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

#include "QsLog/QsLog.h"

MediaSoundPlayer::MediaSoundPlayer(const QString& programFolder, QObject* parent)
    : QObject(parent), m_programFolder(programFolder)
{}

MediaSoundPlayer::~MediaSoundPlayer()
{
    // QObject would delete these child players only after m_players and m_warned are gone, so they
    // are disconnected while both still exist.
    stopAll();
}

QString MediaSoundPlayer::resolve(const QString& path) const
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(m_programFolder).absoluteFilePath(path));
}

void MediaSoundPlayer::play(const QString& path, bool looped)
{
    const QString file = resolve(path);
    if (!QFileInfo(file).isFile()) {
        warnOnce(QStringLiteral("missing:") + file, QStringLiteral("Sound file not found: ") + file);
        return;
    }
    auto* player = new QMediaPlayer(this, QMediaPlayer::LowLatency);
    if (!player->isAvailable()) {
        warnOnce(QStringLiteral("service"),
                 QStringLiteral("No sound output available; sounds are not played"));
        delete player;
        return;
    }
    // Listed and connected before setMedia(), so a failure signalled from there on finds the
    // player in the list and drop() can remove it.
    m_players.append(player);
    connect(player, &QMediaPlayer::mediaStatusChanged, this,
            [this, player, looped](QMediaPlayer::MediaStatus s) {
                if (s == QMediaPlayer::EndOfMedia) {
                    if (looped) {
                        player->setPosition(0);
                        player->play();
                    } else {
                        drop(player);
                    }
                } else if (s == QMediaPlayer::InvalidMedia) {
                    warnOnce(QStringLiteral("invalid:") +
                                     player->currentMedia().request().url().toLocalFile(),
                             QStringLiteral("Sound file not playable: ") + player->errorString());
                    drop(player);
                }
            });
    connect(player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this,
            [this, player](QMediaPlayer::Error) {
                warnOnce(QStringLiteral("error"),
                         QStringLiteral("Sound not played: ") + player->errorString());
                drop(player);
            });
    player->setMedia(QUrl::fromLocalFile(file));
    player->play();
}

void MediaSoundPlayer::stopAll()
{
    // Iterates over a copy because drop() removes entries from m_players.
    const QList<QMediaPlayer*> players = m_players;
    for (QMediaPlayer* player : players)
        drop(player);
}

void MediaSoundPlayer::drop(QMediaPlayer* player)
{
    // One bad file can raise both InvalidMedia and error; the second call finds the player already
    // out of the list and does nothing.
    if (!m_players.removeOne(player))
        return;
    // Cut before stop(), so status changes caused by stopping do not come back into the handlers.
    player->disconnect(this);
    player->stop();
    // Signals of this player may still be on their way out of its slots.
    player->deleteLater();
}

void MediaSoundPlayer::warnOnce(const QString& kind, const QString& text)
{
    if (m_warned.contains(kind))
        return;
    m_warned.insert(kind);
    QLOG_WARN() << qPrintable(text);
}
