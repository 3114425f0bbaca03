#pragma once

#include <QString>

// The main window's texts around the version check and the update download,
// in the window's translation context. The version in them is always a
// version text checked by UpdateVersion; show them as plain text.
class UpdateTexts
{
public:
    static QString title();                                // "Gravelwick+"
    static QString updateToolTip(const QString& version);  // actionUpdate's tool tip
    static QString offer(const QString& version);          // the Yes/No question
    static QString chooseFolderTitle(const QString& archiveName);
    static QString progressLabel(const QString& version);
    static QString abortButton();
    static QString completed(const QString& version, const QString& path);
    static QString failed(const QString& message);
    static QString canceled();
};
