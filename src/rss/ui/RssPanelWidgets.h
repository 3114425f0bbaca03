/*
 * Carries the form's widgets to the RSS page as plain pointers that it neither creates nor
 * deletes; RssPanel keeps its own copy, and its constructor works on the widgets straight away, so
 * they must be set before the panel is built.
 */
#pragma once

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWebView;
class QWidget;
class RssTreeWidget;

// The widgets of the window's form the RSS page works on.
struct RssPanelWidgets
{
    QWidget* window = nullptr;  // parent of boxes and input dialogs
    RssTreeWidget* tree = nullptr;
    QTableWidget* table = nullptr;
    QLabel* title = nullptr;
    QLabel* count = nullptr;
    QComboBox* showElements = nullptr;
    QComboBox* recentFirst = nullptr;
    QLineEdit* searchLine = nullptr;
    QWebView* details = nullptr;
    QPushButton* add = nullptr;
    QPushButton* folderAdd = nullptr;
    QPushButton* modify = nullptr;
    QPushButton* remove = nullptr;
    QPushButton* configuration = nullptr;
    QPushButton* favourite = nullptr;
    QPushButton* markAllRead = nullptr;
    QPushButton* markUnread = nullptr;
    QPushButton* previous = nullptr;
    QPushButton* next = nullptr;
    QPushButton* search = nullptr;
    QPushButton* searchNzb = nullptr;
    QPushButton* searchMovie = nullptr;
    // Starts hidden and disabled; a click goes to the details part, which opens the link.
    QPushButton* resultLink = nullptr;
};
