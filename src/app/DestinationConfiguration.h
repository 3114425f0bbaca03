#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QMutex;

// Named destination folders: label -> folder path. Labels are compared
// exactly, so "Movies" and "movies" are two destinations.
class DestinationConfiguration : public QObject
{
    Q_OBJECT
public:
    explicit DestinationConfiguration(QObject* parent = nullptr);
    ~DestinationConfiguration() override;

    QHash<QString, QString> destinations;

    QHash<QString, QString>& getDestinations() { return destinations; }
    // Replaces every entry (the destination folders dialog's OK).
    void setDestinations(const QHash<QString, QString>& newDestinations);

    // The store's settings lock: a save from another thread reads the hash
    // under it, so a replacement takes it too.
    void setGuard(QMutex* mutex) { guard = mutex; }

private:
    QMutex* guard = nullptr;
};
