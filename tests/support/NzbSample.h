#pragma once

#include <QString>

#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

// A queue entry for the record tests (header-only; the test links gw_engine).
namespace NzbSample {

// An NZB of one file "<title>.rar" with one segment of 5 bytes; the caller owns it.
inline NzbFiles* titled(const QString& title)
{
    auto* nzb = new NzbFiles();
    nzb->title = title;
    auto* f = new NzbFile();
    f->setSubject(title + ".rar");
    auto* s = new NzbSegment();
    s->setNumber(QStringLiteral("1"));
    s->setBytes(QStringLiteral("5"));
    f->addSegment(s);
    nzb->addFile(f);
    return nzb;
}

}  // namespace NzbSample
