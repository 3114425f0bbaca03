#include "postprocess/UnrarArchive.h"

#include <QFile>

#include <cstring>

UnrarArchive::UnrarArchive(const QString& path, unsigned int mode, UNRARCALLBACK callback, LPARAM userData)
    : widePath(path.toStdWString()), narrowPath(QFile::encodeName(path).toStdString())
{
    std::memset(&openData, 0, sizeof(openData));
    openData.ArcName = &narrowPath[0];
    openData.ArcNameW = &widePath[0];
    openData.OpenMode = mode;
    openData.CmtBuf = nullptr;
    openData.CmtBufSize = 0;
    openData.Callback = callback;
    openData.UserData = userData;
    archiveHandle = RAROpenArchiveEx(&openData);
    if (archiveHandle && openData.OpenResult != ERAR_SUCCESS)
        close();
}

UnrarArchive::~UnrarArchive()
{
    close();
}

void UnrarArchive::close()
{
    if (archiveHandle)
        RARCloseArchive(archiveHandle);
    archiveHandle = nullptr;
}

int UnrarArchive::readHeader(RARHeaderDataEx& header)
{
    std::memset(&header, 0, sizeof(header));
    header.CmtBuf = nullptr;
    return RARReadHeaderEx(archiveHandle, &header);
}

bool UnrarArchive::isLink(const RARHeaderDataEx& header)
{
    const unsigned int hostUnix = 3;
    return header.RedirType != 0 || (header.HostOS == hostUnix && (header.FileAttr & 0xF000) == 0xA000);
}

int UnrarArchive::answerPassword(const std::wstring& password, LPARAM p1, LPARAM p2)
{
    if (password.empty() || !p1 || p2 <= 0 || password.size() >= static_cast<size_t>(p2))
        return -1;
    std::memcpy(reinterpret_cast<wchar_t*>(p1), password.c_str(), (password.size() + 1) * sizeof(wchar_t));
    return 1;
}
