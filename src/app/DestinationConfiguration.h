#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// Named destination folders: label -> folder path.
class DestinationConfiguration : public QObject
{
    Q_OBJECT
public:
    explicit DestinationConfiguration(QObject* parent = nullptr);

    QHash<QString, QString> destinations;

    QHash<QString, QString>& getDestinations() { return destinations; }
};
