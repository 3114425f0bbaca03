/*
 * Replaces the whole destinations hash in one assignment, under the guard mutex if one has been
 * set and without a lock otherwise.
 */
#include "app/DestinationConfiguration.h"

#include <QMutex>
#include <QMutexLocker>

DestinationConfiguration::DestinationConfiguration(QObject* parent) : QObject(parent) {}

DestinationConfiguration::~DestinationConfiguration() = default;

void DestinationConfiguration::setDestinations(const QHash<QString, QString>& newDestinations)
{
    if (guard) {
        QMutexLocker locker(guard);
        destinations = newDestinations;
    } else {
        destinations = newDestinations;
    }
}
