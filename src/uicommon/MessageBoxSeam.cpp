/*
 * Gives message boxes, questions, text prompts and file dialogs one entry point each that can be
 * diverted. Each call first looks for an installed handler; if there is one, it takes the place of
 * the Qt dialog, otherwise the real dialog runs and its answer is returned. The handlers are held
 * for the whole process, one for each kind of dialog, and a setter's change holds for later calls
 * from any caller.
 */
#include "uicommon/MessageBoxSeam.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace {

// Returns a reference, so the setter assigns to the very object that the dialog functions test.
// The static is built empty at its first use, which makes it usable whatever the order in which
// other globals are set up. The accessors below work the same way.
MessageBoxSeam::BoxHandler& boxHandler()
{
    static MessageBoxSeam::BoxHandler handler;
    return handler;
}

MessageBoxSeam::FolderHandler& folderHandler()
{
    static MessageBoxSeam::FolderHandler handler;
    return handler;
}

MessageBoxSeam::SaveFileHandler& saveFileHandler()
{
    static MessageBoxSeam::SaveFileHandler handler;
    return handler;
}

MessageBoxSeam::OpenFileHandler& openFileHandler()
{
    static MessageBoxSeam::OpenFileHandler handler;
    return handler;
}

MessageBoxSeam::OpenFilesHandler& openFilesHandler()
{
    static MessageBoxSeam::OpenFilesHandler handler;
    return handler;
}

MessageBoxSeam::QuestionHandler& questionHandler()
{
    static MessageBoxSeam::QuestionHandler handler;
    return handler;
}

MessageBoxSeam::TextHandler& textHandler()
{
    static MessageBoxSeam::TextHandler handler;
    return handler;
}

}  // namespace

void MessageBoxSeam::setBoxHandler(BoxHandler handler)
{
    // Replaces the handler set before; an empty one brings the Qt boxes back.
    boxHandler() = std::move(handler);
}

void MessageBoxSeam::setQuestionHandler(QuestionHandler handler)
{
    // One handler answers for question(), confirm() and confirmWithTitle(), though confirm() fills
    // its arguments differently.
    questionHandler() = std::move(handler);
}

// Texts in boxes come from outside too (titles from file names, servers'
// replies): always plain text, never markup with live links.
static QMessageBox::StandardButton plainBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // Under Qt's default, AutoText, a text that looks like markup would be rendered as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    return QMessageBox::StandardButton(box.exec());
}

bool MessageBoxSeam::question(QWidget* parent, const QString& title, const QString& text)
{
    if (questionHandler())
        return questionHandler()(parent, title, text);
    // Only Yes gives true; with No as the default button, a stray Enter answers false.
    return plainBox(parent, QMessageBox::Information, title, text, QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::No) == QMessageBox::Yes;
}

// OK and No, OK the default; closing the box answers No.
static bool okOrNo(QWidget* parent, const QString& title, const QString& text, const QString& informativeText)
{
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(informativeText);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Ok;
}

bool MessageBoxSeam::confirm(QWidget* parent, const QString& text, const QString& informativeText)
{
    // The handler gets the main text where question() passes a title, and the informative text
    // where it passes the text. A handler that tells questions apart by their title has to allow
    // for this.
    if (questionHandler())
        return questionHandler()(parent, text, informativeText);
    return okOrNo(parent, QString(), text, informativeText);
}

void MessageBoxSeam::setFolderHandler(FolderHandler handler)
{
    folderHandler() = std::move(handler);
}

void MessageBoxSeam::setSaveFileHandler(SaveFileHandler handler)
{
    saveFileHandler() = std::move(handler);
}

void MessageBoxSeam::setOpenFileHandler(OpenFileHandler handler)
{
    openFileHandler() = std::move(handler);
}

void MessageBoxSeam::show(QWidget* parent, Kind kind, const QString& title, const QString& text)
{
    if (boxHandler()) {
        boxHandler()(parent, kind, title, text);
        return;
    }
    // A kind that is neither Information nor Warning gets the critical icon.
    const QMessageBox::Icon icon = kind == Information ? QMessageBox::Information
                                   : kind == Warning   ? QMessageBox::Warning
                                                       : QMessageBox::Critical;
    // OK is the sole button, so the answer carries nothing and is dropped.
    plainBox(parent, icon, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBoxSeam::information(QWidget* parent, const QString& title, const QString& text)
{
    show(parent, Information, title, text);
}

void MessageBoxSeam::warning(QWidget* parent, const QString& title, const QString& text)
{
    show(parent, Warning, title, text);
}

void MessageBoxSeam::critical(QWidget* parent, const QString& title, const QString& text)
{
    show(parent, Critical, title, text);
}

QString MessageBoxSeam::getExistingDirectory(QWidget* parent, const QString& title,
                                             const QString& startFolder)
{
    if (folderHandler())
        return folderHandler()(parent, title, startFolder);
    // A cancelled dialog gives a null string, so callers have to test for an empty result before
    // using it as a path.
    return QFileDialog::getExistingDirectory(parent, title, startFolder, QFileDialog::ShowDirsOnly);
}

QString MessageBoxSeam::getSaveFileName(QWidget* parent, const QString& title, const QString& startFolder,
                                        const QString& filter)
{
    if (saveFileHandler())
        return saveFileHandler()(parent, title, startFolder, filter);
    // DontConfirmOverwrite turns off the dialog's own question about an existing file. The
    // returned path may therefore name one, and a caller that must not replace it has to ask for
    // itself.
    return QFileDialog::getSaveFileName(parent, title, startFolder, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QString MessageBoxSeam::getOpenFileName(QWidget* parent, const QString& title, const QString& startFolder,
                                        const QString& filter)
{
    if (openFileHandler())
        return openFileHandler()(parent, title, startFolder, filter);
    return QFileDialog::getOpenFileName(parent, title, startFolder, filter);
}

void MessageBoxSeam::setTextHandler(TextHandler handler)
{
    textHandler() = std::move(handler);
}

bool MessageBoxSeam::confirmWithTitle(QWidget* parent, const QString& title, const QString& text)
{
    if (questionHandler())
        return questionHandler()(parent, title, text);
    // The main text stays empty and text goes in as the informative text, while the handler above
    // receives title and text as they came.
    return okOrNo(parent, title, QString(), text);
}

bool MessageBoxSeam::getText(QWidget* parent, const QString& title, const QString& label, bool secret,
                             QString* text)
{
    // Tested before the handler is looked up, so a handler is never passed a null pointer here.
    if (!text)
        return false;
    // The handler gets the caller's pointer and has to write the entered text through it; nothing
    // is copied afterwards.
    if (textHandler())
        return textHandler()(parent, title, label, secret, text);
    bool ok = false;
    // The present content of *text is the prefilled entry, so callers should set it first; secret
    // only masks what is displayed.
    const QString entered = QInputDialog::getText(
            parent, title, label, secret ? QLineEdit::Password : QLineEdit::Normal, *text, &ok);
    // On cancel the caller's string keeps its former value, and the false result is what tells
    // this from an accepted empty entry.
    if (ok)
        *text = entered;
    return ok;
}

void MessageBoxSeam::setOpenFilesHandler(OpenFilesHandler handler)
{
    openFilesHandler() = std::move(handler);
}

QStringList MessageBoxSeam::getOpenFileNames(QWidget* parent, const QString& title,
                                             const QString& startFolder, const QString& filter)
{
    if (openFilesHandler())
        return openFilesHandler()(parent, title, startFolder, filter);
    // Cancelling gives an empty list.
    return QFileDialog::getOpenFileNames(parent, title, startFolder, filter);
}
