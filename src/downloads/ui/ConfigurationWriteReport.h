#pragma once

class QString;
class QWidget;

// Writes the configuration file on the store's writer. One that could not be
// written is logged and told in a box titled boxTitle (owned by owner while
// it exists): what was set would be gone at the next start.
void saveConfigurationOrTell(QWidget* owner, const QString& boxTitle);
