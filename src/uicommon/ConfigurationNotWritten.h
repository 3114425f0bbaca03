#pragma once

#include <QString>

class QWidget;

// A configuration file that could not be written: logged with its reason,
// and the user told in a box (titled title, "Gravelwick+" when empty), since
// what was set is gone at the next start.
void tellConfigurationNotWritten(QWidget* parent, const QString& error, const QString& title = QString());

// Writes the configuration file on the store's writer; one that could not be
// written is told as above, the box owned by owner while it exists.
void saveConfigurationOrTell(QWidget* owner, const QString& title);
