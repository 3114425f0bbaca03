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

    // Answers a UCM_CHANGEVOLUMEW request for a missing volume (RAR_VOL_ASK)
    // as a system that ignores letter case would: when a single file of the
    // folder has the name asked for (p1, the library's buffer), or the old
    // style name that follows currentVolume (Movie.Rar, then Movie.r00), in
    // another case, its name is written over the one asked for. False, and
    // p1 unchanged, when there is no such file.
    static bool answerVolumeInAnotherCase(LPARAM p1, const QString& currentVolume);
    // The file that answer would give for the volume asked (an absolute
    // path); empty when there is none.
    static QString volumeInAnotherCase(const QString& asked, const QString& currentVolume);

private:
    std::wstring widePath;
    std::string narrowPath;
    RAROpenArchiveDataEx openData;
    HANDLE archiveHandle = nullptr;
};
