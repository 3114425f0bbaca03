#pragma once

#include <QString>

#include <string>

#include <unrar/dll.hpp>

// One archive opened through libunrar under its wide and file-system names,
// closed on every way out.
class UnrarArchive
{
public:
    UnrarArchive(const QString& path, unsigned int mode, UNRARCALLBACK callback, LPARAM userData);
    ~UnrarArchive();
    UnrarArchive(const UnrarArchive&) = delete;
    UnrarArchive& operator=(const UnrarArchive&) = delete;

    bool isOpen() const { return archiveHandle != nullptr; }
    HANDLE handle() const { return archiveHandle; }
    unsigned int openResult() const { return openData.OpenResult; }
    unsigned int archiveFlags() const { return openData.Flags; }
    void close();

    // Reads the next entry's header into a cleared header.
    int readHeader(RARHeaderDataEx& header);

    // True for an entry stored as a link (a redirection, or a Unix symlink).
    static bool isLink(const RARHeaderDataEx& header);

    // Answers a UCM_NEEDPASSWORDW request: copies password into the library's
    // buffer p1 of p2 wide characters. -1 (refused) when there is no password
    // or it does not fit.
    static int answerPassword(const std::wstring& password, LPARAM p1, LPARAM p2);

private:
    std::wstring widePath;
    std::string narrowPath;
    RAROpenArchiveDataEx openData;
    HANDLE archiveHandle = nullptr;
};
