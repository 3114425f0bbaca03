// Arbitrary bytes into the NZB reader: its fast road and the stream reader
// must agree, and whatever it accepts is written out and must read back to
// the same files, groups and segments.
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbParser.h"
#include "engine/NzbSegment.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

// With nulls: null and empty texts differ in a queue record, so the two
// readers must agree on them; the written document cannot tell them apart.
QString summary(const NzbFiles* nzb, bool nulls = false)
{
    auto t = [nulls](const QString& s) { return nulls && s.isNull() ? QStringLiteral("<null>") : s; };
    QString out;
    for (const NzbFile* f : nzb->files) {
        out += t(f->getSubject()) + '|' + t(f->getPoster()) + '|' + t(f->getDate()) + '|';
        for (const QString& g : f->groups)
            out += t(g) + ',';
        out += '|';
        for (const NzbSegment* s : f->segmentsByNumber())
            out += t(s->getNumber()) + ':' + t(s->getBytes()) + ':' + t(s->getMessageId()) + ',';
        out += '\n';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString error;
    NzbFiles* nzb = NzbParser::parse(input, error);
    // The fast road must agree with the stream reader on every input.
    QString streamError;
    NzbFiles* viaStream = NzbParser::parseWithStreamReader(input, streamError);
    if (bool(nzb) != bool(viaStream) || (nzb && summary(nzb, true) != summary(viaStream, true)))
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
