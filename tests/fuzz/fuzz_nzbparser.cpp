// Arbitrary bytes into the NZB reader: its fast road and the stream reader
// must agree, and whatever it accepts is written out and must read back to
// the same files, groups and segments.
#include "NzbFile.h"
#include "NzbFiles.h"
#include "NzbParser.h"
#include "NzbSegment.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

QString summary(const NzbFiles* nzb)
{
    QString out;
    for (const NzbFile* f : nzb->files) {
        out += f->getSubject() + '|' + f->getPoster() + '|' + f->getDate() + '|' + f->groups.join(',') + '|';
        for (const NzbSegment* s : f->segmentsByNumber())
            out += s->getNumber() + ':' + s->getBytes() + ':' + s->getMessageId() + ',';
        out += '\n';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString error;
    NzbFiles* nzb = NzbParser::parse(input, error);
    // The fast road must agree with the stream reader on every input.
    QString streamError;
    NzbFiles* viaStream = NzbParser::parseWithStreamReader(input, streamError);
    if (bool(nzb) != bool(viaStream) || (nzb && summary(nzb) != summary(viaStream)))
        std::abort();
    delete viaStream;
    if (!nzb)
        return 0;
    QByteArray out;
    nzb->writeNzb(&out);
    NzbFiles* again = NzbParser::parse(out, error);
    if (!again || summary(again) != summary(nzb))
        std::abort();
    delete again;
    delete nzb;
    return 0;
}
