#include "uicommon/MessageBoxSeam.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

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

}  // namespace

void MessageBoxSeam::setBoxHandler(BoxHandler handler)
{
    boxHandler() = std::move(handler);
}

void MessageBoxSeam::setQuestionHandler(QuestionHandler handler)
{
    questionHandler() = std::move(handler);
}

bool MessageBoxSeam::question(QWidget* parent, const QString& title, const QString& text)
{
    if (questionHandler())
        return questionHandler()(parent, title, text);
    return QMessageBox::information(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
}

void MessageBoxSeam::setFolderHandler(FolderHandler handler)
{
    folderHandler() = std::move(handler);
}

void MessageBoxSeam::setSaveFileHandler(SaveFileHandler handler)
{
    saveFileHandler() = std::move(handler);
}

void MessageBoxSeam::show(QWidget* parent, Kind kind, const QString& title, const QString& text)
{
    if (boxHandler()) {
        boxHandler()(parent, kind, title, text);
        return;
    }
    switch (kind) {
    case Information:
        QMessageBox::information(parent, title, text);
        break;
    case Warning:
        QMessageBox::warning(parent, title, text);
        break;
    case Critical:
        QMessageBox::critical(parent, title, text);
        break;
    }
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
    return QFileDialog::getExistingDirectory(parent, title, startFolder, QFileDialog::ShowDirsOnly);
}

QString MessageBoxSeam::getSaveFileName(QWidget* parent, const QString& title, const QString& startFolder,
                                        const QString& filter)
{
    if (saveFileHandler())
        return saveFileHandler()(parent, title, startFolder, filter);
    return QFileDialog::getSaveFileName(parent, title, startFolder, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

void MessageBoxSeam::setOpenFilesHandler(OpenFilesHandler handler)
{
    openFilesHandler() = std::move(handler);
}

QStringList MessageBoxSeam::getOpenFileNames(QWidget* parent, const QString& title, const QString& startFolder,
                                             const QString& filter)
{
    if (openFilesHandler())
        return openFilesHandler()(parent, title, startFolder, filter);
    return QFileDialog::getOpenFileNames(parent, title, startFolder, filter);
}
