#pragma once

#include <QCoreApplication>
#include <QSet>
#include <QString>

#include <functional>

class QDialog;
class QObject;
class QTreeWidgetItem;
class QWidget;
class RssStore;
class RssTreeRows;
class RssTreeWidget;

// The feed tree's commands: add, edit and delete feeds and folders through
// their dialogs, and the RSS settings dialog. The store writes each change;
// the tree follows once it is written, or a box tells why it was not.
class RssFeedCommands
{
    // The user reads these texts as the panel's own.
    Q_DECLARE_TR_FUNCTIONS(RssPanel)

public:
    // Runs a dialog; true when accepted. Tests answer through it.
    using DialogRunner = std::function<bool(QDialog* dialog)>;

    // context: the object the store's answers are delivered to.
    RssFeedCommands(QObject* context, QWidget* window, RssTreeWidget* tree, RssStore* store,
                    RssTreeRows& rows);

    void setDialogRunner(DialogRunner runner) { dialogRunner = std::move(runner); }

    void addFeed();
    void addFolder();
    // The selected feed through its dialog, or the selected folder's name.
    void modifySelected();
    void deleteSelected();
    void configure();

    // A critical box with text when the store gave a reason (error).
    static void showEditError(QWidget* window, const QString& error, const QString& text);

private:
    bool runDialog(QDialog* dialog);
    void deleteFolderRow(QTreeWidgetItem* row);
    void deleteFeedRow(QTreeWidgetItem* row);

    QObject* context;
    QWidget* window;
    RssTreeWidget* tree;
    RssStore* store;
    RssTreeRows& rows;
    DialogRunner dialogRunner;
    // Folders whose deletion the store has not written yet.
    QSet<int> foldersBeingDeleted;
};
