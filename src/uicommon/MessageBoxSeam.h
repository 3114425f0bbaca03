#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The modal boxes and folder choosers of every panel and dialog pass
// through here, so that a test can answer them instead of a user. Without a
// handler the real Qt box or folder dialog is shown.
class MessageBoxSeam
{
public:
    enum Kind { Information, Warning, Critical };

    using BoxHandler =
            std::function<void(QWidget* parent, Kind kind, const QString& title, const QString& text)>;
    using FolderHandler =
            std::function<QString(QWidget* parent, const QString& title, const QString& startFolder)>;

    using SaveFileHandler = std::function<QString(QWidget* parent, const QString& title,
                                                  const QString& startFolder, const QString& filter)>;

    using OpenFileHandler = std::function<QString(QWidget* parent, const QString& title,
                                                  const QString& startFolder, const QString& filter)>;
    using OpenFilesHandler = std::function<QStringList(QWidget* parent, const QString& title,
                                                       const QString& startFolder, const QString& filter)>;

    // Answers a Yes/No question: true for Yes.
    using QuestionHandler = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;

    // Answers a text input: false for Cancel, else the entered text in *text
    // (which holds the initial text on entry). secret: the field hides what
    // is typed.
    using TextHandler = std::function<bool(QWidget* parent, const QString& title, const QString& label,
                                           bool secret, QString* text)>;

    static void setBoxHandler(BoxHandler handler);
    static void setQuestionHandler(QuestionHandler handler);
    static void setFolderHandler(FolderHandler handler);
    static void setSaveFileHandler(SaveFileHandler handler);
    static void setOpenFileHandler(OpenFileHandler handler);
    static void setTextHandler(TextHandler handler);
    static void setOpenFilesHandler(OpenFilesHandler handler);

    // A box with the single OK button and no default button.
    static void information(QWidget* parent, const QString& title, const QString& text);
    static void warning(QWidget* parent, const QString& title, const QString& text);
    static void critical(QWidget* parent, const QString& title, const QString& text);
    // The same with a detailed text the user can unfold (plain text). A
    // test's detail handler gets it; without one the box handler gets the
    // box without it.
    static void critical(QWidget* parent, const QString& title, const QString& text, const QString& detail);
    using DetailHandler = std::function<void(QWidget* parent, const QString& title, const QString& text,
                                             const QString& detail)>;
    static void setDetailHandler(DetailHandler handler);

    // A box with OK that does not wait for the user: nothing behind it is
    // held up until it is answered.
    static void notice(QWidget* parent, Kind kind, const QString& title, const QString& text);

    // An information box with Yes and No, No the default; true for Yes.
    static bool question(QWidget* parent, const QString& title, const QString& text);

    // A box without title that shows text with informativeText below it,
    // OK and No, OK the default; true for OK. A test's question handler
    // answers it with text as the title and informativeText as the text.
    static bool confirm(QWidget* parent, const QString& text, const QString& informativeText);

    // A box whose text is its informative text, with OK and No, OK the
    // default and No also the answer when it is closed; true for OK. Tests
    // answer it through the question handler.
    static bool confirmWithTitle(QWidget* parent, const QString& title, const QString& text);

    // A one-line text input with OK and Cancel; false when cancelled. A
    // secret text is never shown as typed.
    static bool getText(QWidget* parent, const QString& title, const QString& label, bool secret,
                        QString* text);

    // A folder chooser that shows folders only; empty when cancelled.
    static QString getExistingDirectory(QWidget* parent, const QString& title, const QString& startFolder);

    // A file chooser for a name to save to; empty when cancelled. It does not
    // ask about replacing an existing file: the caller decides that.
    static QString getSaveFileName(QWidget* parent, const QString& title, const QString& startFolder,
                                   const QString& filter);

    // A file chooser for an existing file to open; empty when cancelled.
    static QString getOpenFileName(QWidget* parent, const QString& title, const QString& startFolder,
                                   const QString& filter);
    // A file chooser for one or several existing files; empty when cancelled.
    static QStringList getOpenFileNames(QWidget* parent, const QString& title, const QString& startFolder,
                                        const QString& filter);

private:
    static void show(QWidget* parent, Kind kind, const QString& title, const QString& text);
};
