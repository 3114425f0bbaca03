/*
 * Builds the settings object with the header's defaults, owned by parent when given.
 */
#include "app/WebConfiguration.h"

WebConfiguration::WebConfiguration(QObject* parent) : QObject(parent) {}
