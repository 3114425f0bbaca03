#include "DestinationConfiguration.h"

DestinationConfiguration::DestinationConfiguration(QObject *parent) : QObject(parent) {}
