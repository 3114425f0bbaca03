#pragma once

class QString;
class QWidget;

// A configuration file that could not be written: logged with its reason,
// and the user told, since what was set is gone at the next start.
void tellConfigurationNotWritten(QWidget* parent, const QString& error);
