/*
 * Feeds arbitrary bytes to the XtremSplit header parser and, when the first byte is odd, writes
 * the same bytes to disk as a one-part set and joins it. Parsing must succeed exactly when the
 * input reaches the data offset, and the name it yields must be a single path component after
 * SafeNames. A join either fails with an error text and leaves no file, or leaves one file of the
 * expected length. A broken check aborts the process, which the fuzzer reports as a crash.
 */
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

#include "engine/SafeNames.h"
#include "postprocess/XtremSplit.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A joined file name must be one plain component of the destination.
void checkSafeName(const QString& name)
{
    if (name.isEmpty())
        return;
    check(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')));
    check(name != QLatin1String(".") && name != QLatin1String(".."));
    for (const QChar c : name)
        check(c.unicode() >= 0x20 && c.unicode() != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));

    // The header fields as the reader sees them from byte 40.
    XtremSplit::Header header;
    // mid() clamps to the input, so a short input gives a short or empty array here instead of a
    // read past its end.
    const QByteArray fields = input.mid(XtremSplit::headerOffset, XtremSplit::headerFieldsSize);
    const bool parsed = XtremSplit::parseHeader(fields, header);
    check(parsed == (size >= size_t(XtremSplit::dataOffset)));
    if (parsed) {
        check(header.name.size() <= 50);
        checkSafeName(SafeNames::safeFileName(header.name));
    }

    // Every other input also goes through a real join of a one-part set.
    if (size > 0 && (data[0] & 1)) {
        static QTemporaryDir dir;
        const QString first = dir.path() + QStringLiteral("/in/f.001.xtm");
        const QString destination = dir.path() + QStringLiteral("/out");
        QDir().mkpath(dir.path() + QStringLiteral("/in"));
        QFile file(first);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(file.write(input) == input.size());
        // Closing flushes QFile's buffer, so the join below finds the whole input on disk.
        file.close();

        XtremSplit split(first);
        const bool failed = split.unsplit(destination);
        // Hidden files are listed too, or an output whose name starts with a dot would be missed.
        const QStringList written = QDir(destination).entryList(QDir::Files | QDir::Hidden);
        if (failed) {
            check(!split.errorText.isEmpty());
            check(written.isEmpty());  // no partial output stays behind
        } else {
            check(written.size() == 1);
            checkSafeName(written.first());
            const qint64 length = QFileInfo(destination + QLatin1Char('/') + written.first()).size();
            // With a part count of 0 the output must be empty, whatever total size the header
            // states.
            check(quint64(length) == (split.partCount == 0 ? 0 : split.totalSize));
        }
        // The temporary directory is shared by all runs, so a file left here would be counted in
        // the next one.
        QDir(destination).removeRecursively();
    }
    return 0;
}
