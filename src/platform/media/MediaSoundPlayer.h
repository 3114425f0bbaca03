#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "platform/SoundPlayer.h"

class QMediaPlayer;

// Sounds through QtMultimedia, one media player per sound playing, so that
// a finished download can chime over a looping alarm.
class MediaSoundPlayer : public QObject, public SoundPlayer
{
    Q_OBJECT
public:
    explicit MediaSoundPlayer(const QString& programFolder, QObject* parent = nullptr);
    ~MediaSoundPlayer() override;

    void play(const QString& path, bool looped = false) override;
    void stopAll() override;

    QString resolve(const QString& path) const;
    int playingCount() const { return m_players.size(); }

private:
    void drop(QMediaPlayer* player);
    void warnOnce(const QString& kind, const QString& text);

    QString m_programFolder;
    QList<QMediaPlayer*> m_players;
    // Each kind of failure is logged once: a missing device would otherwise
    // log at every finished download.
    QSet<QString> m_warned;
};
