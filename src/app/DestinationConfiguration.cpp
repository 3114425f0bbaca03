#include "app/DestinationConfiguration.h"

DestinationConfiguration::DestinationConfiguration(QObject* parent) : QObject(parent) {}
