#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class NzbFiles;
class QTableWidgetItem;

namespace Ui {
class DialogDownloadNzb;
}

// Shown by NZB intake before an NZB is queued: the user picks the files and
// the destination, or saves the NZB file elsewhere instead. Works directly on
// the NzbFiles it is given: OK removes the unchecked files from it.
class DialogDownloadNzb : public QDialog
{
    Q_OBJECT

public:
    // Runs the destination folders dialog with the given parent; true when it
    // was accepted. The main window sets it once, so that this dialog does not
    // depend on the destination dialogs' target.
    // Runs the destination folders dialog instead of the real one (tests);
    // true when it was accepted.
    using DestinationFoldersRunner = std::function<bool(QWidget* parent)>;
    static void setDestinationFoldersRunner(DestinationFoldersRunner runner);

    explicit DialogDownloadNzb(QWidget* parent = nullptr);
    ~DialogDownloadNzb() override;

    void setDestinationPath(const QString& path);
    void setNzb(NzbFiles* nzb);
    bool isDownloadSelected() const;
    bool isSaveSelected() const;
    QString getDestinationPath() const;
    QString getSavePath() const;
    // True when the save path named an existing file and the user agreed to
    // replace it; otherwise the save must not replace anything.
    bool isReplaceConfirmed() const { return replaceConfirmed; }

    static QString formatSize(double size);

public slots:
    void slotButtonOkClicked();
    void slotSaveNzbRadioButtonClicked();
    void slotDownloadNzbRadioButtonClicked();
    void slotSelectAllRadioButtonClicked();
    void slotSelectPar2Files();
    void slotButtonChooseDestinationPath();
    void slotButtonChooseSaveFilePath();
    void slotButtonConfigureDestinationsFolders();
    void slotDestinationItemClicked(QTableWidgetItem* item);

private:
    void fillDestinationsTable();
    void setDownloadWidgetsEnabled(bool enabled);
    void setSaveWidgetsEnabled(bool enabled);
    void setDestinationWidgetsEnabled(bool enabled);
    bool confirmReplace(const QString& path);

    Ui::DialogDownloadNzb* ui;
    NzbFiles* nzb = nullptr;  // not owned
    bool replaceConfirmed = false;
};
