#include "engine/NzbRecordCodec.h"

#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

class NzbRecordCodec::Writer
{
public:
    explicit Writer(int reserve) { buf.reserve(reserve); }

    void ensure(int n)
    {
        if (buf.size() + n > buf.capacity())
            buf.reserve(std::max(buf.capacity() * 2, buf.size() + n));
    }
    void u8(quint8 v) { buf.append(char(v)); }
    void flag(bool v) { u8(v ? 1 : 0); }
    void u32(quint32 v)
    {
        char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        buf.append(b, 4);
    }
    void u64(quint64 v)
    {
        u32(quint32(v >> 32));
        u32(quint32(v));
    }
    void chars(const QChar* c, int n)
    {
        ensure(2 * n);
        const int at = buf.size();
        buf.resize(at + 2 * n);
        char* p = buf.data() + at;
        for (int i = 0; i < n; ++i) {
            const ushort u = c[i].unicode();
            p[2 * i] = char(u >> 8);
            p[2 * i + 1] = char(u);
        }
    }
    void latin(const char* s, int n)
    {
        ensure(2 * n);
        const int at = buf.size();
        buf.resize(at + 2 * n);
        char* p = buf.data() + at;
        for (int i = 0; i < n; ++i) {
            p[2 * i] = 0;
            p[2 * i + 1] = s[i];
        }
    }
    void str(const QString& s)
    {
        if (s.isNull()) {
            u32(0xffffffffu);
            return;
        }
        u32(quint32(s.size()) * 2);
        chars(s.constData(), s.size());
    }
    void strings(const QStringList& list)
    {
        u32(quint32(list.size()));
        for (const QString& s : list)
            str(s);
    }

    QByteArray buf;
};

namespace {

// Decimal text of a number into buf (no terminator); returns its length.
int decimal(qint64 v, char* buf)
{
    char tmp[24];
    int n = 0;
    const bool negative = v < 0;
    quint64 u = negative ? quint64(0) - quint64(v) : quint64(v);
    do {
        tmp[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    int k = 0;
    if (negative)
        buf[k++] = '-';
    while (n)
        buf[k++] = tmp[--n];
    return k;
}

int decimalU(quint64 u, char* buf)
{
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    int k = 0;
    while (n)
        buf[k++] = tmp[--n];
    return k;
}

}  // namespace

class NzbRecordCodec::Reader
{
public:
    Reader(const uchar* begin, const uchar* end) : p(begin), e(end) {}

    bool atEnd() const { return p >= e; }
    bool has(qint64 n) const { return e - p >= n; }

    bool flag(bool* v)
    {
        if (!has(1))
            return false;
        *v = *p++ != 0;
        return true;
    }
    bool u32(quint32* v)
    {
        if (!has(4))
            return false;
        *v = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        p += 4;
        return true;
    }
    bool i64(qint64* v)
    {
        quint32 hi, lo;
        if (!u32(&hi) || !u32(&lo))
            return false;
        *v = qint64((quint64(hi) << 32) | lo);
        return true;
    }
    // A string's raw UTF-16BE bytes; chars is -1 for a null string.
    bool raw(const uchar** data, int* chars)
    {
        quint32 bytes;
        if (!u32(&bytes))
            return false;
        if (bytes == 0xffffffffu) {
            *data = nullptr;
            *chars = -1;
            return true;
        }
        if ((bytes & 1) || !has(bytes) || bytes > 0x7ffffffeu)
            return false;
        *data = p;
        *chars = int(bytes / 2);
        p += bytes;
        return true;
    }
    bool str(QString* s)
    {
        const uchar* d;
        int n;
        if (!raw(&d, &n))
            return false;
        *s = make(d, n);
        return true;
    }
    bool strings(QStringList* list)
    {
        quint32 n;
        if (!u32(&n))
            return false;
        list->clear();
        for (quint32 i = 0; i < n; ++i) {
            QString s;
            if (!str(&s))
                return false;
            list->append(s);
        }
        return true;
    }

    static QString make(const uchar* d, int n)
    {
        if (n < 0)
            return QString();
        if (n == 0)
            return QString(QLatin1String(""));
        QString s(n, Qt::Uninitialized);
        QChar* c = s.data();
        for (int i = 0; i < n; ++i)
            c[i] = QChar(ushort((ushort(d[2 * i]) << 8) | d[2 * i + 1]));
        return s;
    }

    // The plain decimal held by n UTF-16BE characters (no sign, no leading
    // zero, at most maxDigits digits); false otherwise.
    static bool plainDecimal(const uchar* d, int n, int maxDigits, quint64* value)
    {
        if (n <= 0 || n > maxDigits)
            return false;
        if (n > 1 && d[0] == 0 && d[1] == '0')
            return false;
        quint64 v = 0;
        for (int i = 0; i < n; ++i) {
            if (d[2 * i] != 0 || d[2 * i + 1] < '0' || d[2 * i + 1] > '9')
                return false;
            v = v * 10 + quint64(d[2 * i + 1] - '0');
        }
        *value = v;
        return true;
    }

    static bool sameAs(const uchar* d, int n, const QString& s)
    {
        if (n != s.size() || (n < 0) != s.isNull())
            return false;
        const QChar* c = s.constData();
        for (int i = 0; i < n; ++i) {
            if (c[i].unicode() != ((ushort(d[2 * i]) << 8) | d[2 * i + 1]))
                return false;
        }
        return true;
    }

    const uchar* p;
    const uchar* e;
};

void NzbRecordCodec::writeHead(Writer& w, const NzbFiles& nzb, quint32 fileCount, quint32 id)
{
    bool allFinished;
    {
        QMutexLocker lock(const_cast<QMutex*>(&nzb.mutex));
        allFinished = nzb.allFilesFinished;
    }
    w.flag(nzb.finished);
    w.str(nzb.destinationFolder);
    w.str(nzb.tempFolder);
    w.str(nzb.title);
    w.flag(allFinished);
    w.flag(nzb.postProcessOk);
    w.u32(id);
    w.u32(fileCount);
}

void NzbRecordCodec::writeFile(Writer& w, NzbFile* f)
{
    char digits[24];
    QMutexLocker lock(&f->mutex);
    w.str(f->poster);
    w.str(f->subject);
    w.str(f->date);
    w.u32(quint32(f->countedSegments));
    w.flag(f->downloaded);
    w.flag(f->decoded);
    w.flag(f->paused);
    w.strings(f->groups);
    w.u64(f->downloadedBytes);
    w.u32(quint32(f->segments.size()));
    for (const NzbSegment* s : f->segments) {
        if (s->bytesPlain) {
            const int n = decimalU(s->bytesValue, digits);
            w.u32(quint32(n) * 2);
            w.latin(digits, n);
        } else {
            w.str(s->bytesText);
        }
        int numberLength = 0;
        if (s->numberPlain || s->tempPathDerived)
            numberLength = decimal(s->numberValue, digits);
        if (s->numberPlain) {
            w.u32(quint32(numberLength) * 2);
            w.latin(digits, numberLength);
        } else {
            w.str(s->numberText);
        }
        if (s->storesPlainId())
            w.str(s->messageId);
        else
            w.str(s->storedMessageId());
        if (s->tempPathDerived) {
            const QString& folder = s->tempFolder;
            w.u32(quint32(folder.size() + 1 + numberLength + 4) * 2);
            w.chars(folder.constData(), folder.size());
            w.latin("/", 1);
            w.latin(digits, numberLength);
            w.latin(".tmp", 4);
        } else {
            w.str(s->tempFilePath);
        }
        w.str(s->tempFolder);
        w.flag(s->downloaded);
        w.flag(s->spare);
        w.flag(s->failed);
        w.flag(s->missing);
    }
}

void NzbRecordCodec::writeTail(Writer& w, const NzbFiles& nzb)
{
    w.flag(nzb.keepPar2Files);
    w.flag(nzb.unrarNotToDo);
    w.str(nzb.password);
    w.str(nzb.baseDestinationFolder);
    w.flag(nzb.encryptionDetected);
    w.flag(nzb.encrypted);
    w.flag(nzb.paused);
    w.u32(quint32(nzb.missingSegments));
    w.flag(nzb.unrarChosen);
    w.flag(nzb.previewAvailable);
    w.flag(nzb.useDestination);
    w.str(nzb.recordSpareText());
    w.flag(nzb.decodeInMemory);
}

std::unique_ptr<NzbFile> NzbRecordCodec::readFile(Reader& r, QString& folder)
{
    auto file = std::make_unique<NzbFile>();
    quint32 counted, segments;
    qint64 bytes;
    if (!r.str(&file->poster) || !r.str(&file->subject) || !r.str(&file->date) || !r.u32(&counted) ||
        !r.flag(&file->downloaded) || !r.flag(&file->decoded) || !r.flag(&file->paused) ||
        !r.strings(&file->groups) || !r.i64(&bytes) || !r.u32(&segments))
        return nullptr;
    if (segments > 0x7fffffffu || !r.has(qint64(segments) * 24))
        return nullptr;  // each article takes at least 24 bytes
    file->countedSegments = int(counted);
    file->downloadedBytes = quint64(bytes);
    file->segments.reserve(int(segments));
    for (quint32 k = 0; k < segments; ++k) {
        const uchar *bd, *nd, *md, *pd, *fd;
        int bn, nn, mn, pn, fn;
        bool downloaded, spare, failed, missing;
        if (!r.raw(&bd, &bn) || !r.raw(&nd, &nn) || !r.raw(&md, &mn) || !r.raw(&pd, &pn) ||
            !r.raw(&fd, &fn) || !r.flag(&downloaded) || !r.flag(&spare) || !r.flag(&failed) ||
            !r.flag(&missing))
            return nullptr;
        auto* s = new NzbSegment();
        quint64 v;
        if (Reader::plainDecimal(bd, bn, 19, &v)) {
            s->bytesPlain = true;
            s->bytesValue = v;
        } else {
            s->setBytes(Reader::make(bd, bn));
        }
        if (Reader::plainDecimal(nd, nn, 9, &v)) {
            s->numberPlain = true;
            s->numberValue = int(v);
        } else {
            s->setNumber(Reader::make(nd, nn));
        }
        const QString id = Reader::make(md, mn);
        if (id.contains(QLatin1Char('\n')))
            s->setStoredMessageId(id);
        else
            s->messageId = id;
        if (!Reader::sameAs(fd, fn, folder))
            folder = Reader::make(fd, fn);
        s->tempFolder = folder;
        // The article path is usually the folder, the number and ".tmp".
        bool derived = false;
        if (!folder.isEmpty() && pn > folder.size()) {
            char digits[24];
            const int dn = decimal(s->numberValue, digits);
            if (pn == folder.size() + 1 + dn + 4 && std::memcmp(pd, fd, size_t(fn) * 2) == 0) {
                const uchar* t = pd + 2 * fn;
                derived = t[0] == 0 && t[1] == '/';
                for (int j = 0; derived && j < dn; ++j)
                    derived = t[2 + 2 * j] == 0 && t[3 + 2 * j] == uchar(digits[j]);
                const uchar* x = t + 2 + 2 * dn;
                derived = derived && x[0] == 0 && x[1] == '.' && x[2] == 0 && x[3] == 't' && x[4] == 0 &&
                          x[5] == 'm' && x[6] == 0 && x[7] == 'p';
            }
        }
        if (derived)
            s->tempPathDerived = true;
        else
            s->setTempFilePath(Reader::make(pd, pn));
        s->downloaded = downloaded;
        s->spare = spare;
        s->failed = failed;
        s->missing = missing;
        file->addSegment(s);
    }
    file->settleDownloadState();
    return file;
}

QByteArray NzbRecordCodec::encode(const NzbFiles& nzb)
{
    return encode(nzb, nzb.id);
}

QByteArray NzbRecordCodec::encode(const NzbFiles& nzb, int id)
{
    int segments = 0;
    for (const NzbFile* f : nzb.files)
        segments += f->getNbSegments();
    Writer w(1024 + segments * 320);
    quint32 kept = 0;
    for (const NzbFile* f : nzb.files) {
        if (!f->removed)
            ++kept;
    }
    writeHead(w, nzb, kept, quint32(id));
    for (NzbFile* f : nzb.files) {
        if (!f->removed)
            writeFile(w, f);
    }
    writeTail(w, nzb);
    return w.buf;
}

QByteArray NzbRecordCodec::encodeChange(const NzbFiles& nzb, quint32 fileCount,
                                        const QList<QPair<quint32, NzbFile*>>& files)
{
    int segments = 0;
    for (const auto& entry : files)
        segments += entry.second->getNbSegments();
    Writer w(1024 + segments * 320);
    w.u32(fileCount);
    w.u32(quint32(files.size()));
    for (const auto& entry : files) {
        w.u32(entry.first);
        writeFile(w, entry.second);
    }
    writeHead(w, nzb, 0, quint32(nzb.id));
    writeTail(w, nzb);
    return w.buf;
}

bool NzbRecordCodec::applyChange(const QByteArray& image, NzbFiles* nzb)
{
    const auto* begin = reinterpret_cast<const uchar*>(image.constData());
    Reader r(begin, begin + image.size());
    quint32 fileCount, count;
    if (!r.u32(&fileCount) || !r.u32(&count) || fileCount != quint32(nzb->files.size()) || count > fileCount)
        return false;
    std::vector<std::pair<quint32, std::unique_ptr<NzbFile>>> files;
    QString folder;
    for (quint32 i = 0; i < count; ++i) {
        quint32 index;
        if (!r.u32(&index) || index >= fileCount)
            return false;
        std::unique_ptr<NzbFile> file = readFile(r, folder);
        if (!file)
            return false;
        files.emplace_back(index, std::move(file));
    }
    // The NZB's own fields: a record image without files.
    const QByteArray rest = QByteArray::fromRawData(reinterpret_cast<const char*>(r.p), int(r.e - r.p));
    NzbFiles fields;
    if (!decode(rest, &fields) || !fields.files.isEmpty())
        return false;

    for (auto& entry : files) {
        NzbFile* old = nzb->files.at(int(entry.first));
        NzbFile* file = entry.second.release();
        file->setNzbFiles(nzb);
        nzb->files[int(entry.first)] = file;
        delete old;
    }
    nzb->finished = fields.finished;
    nzb->destinationFolder = fields.destinationFolder;
    nzb->tempFolder = fields.tempFolder;
    nzb->title = fields.title;
    nzb->allFilesFinished = fields.allFilesFinished;
    nzb->postProcessOk = fields.postProcessOk;
    nzb->keepPar2Files = fields.keepPar2Files;
    nzb->unrarNotToDo = fields.unrarNotToDo;
    nzb->password = fields.password;
    nzb->baseDestinationFolder = fields.baseDestinationFolder;
    nzb->encryptionDetected = fields.encryptionDetected;
    nzb->encrypted = fields.encrypted;
    nzb->paused = fields.paused;
    nzb->missingSegments = fields.missingSegments;
    nzb->unrarChosen = fields.unrarChosen;
    nzb->previewAvailable = fields.previewAvailable;
    nzb->useDestination = fields.useDestination;
    nzb->spareText = fields.spareText;
    nzb->decodeInMemory = fields.decodeInMemory;
    return true;
}

bool NzbRecordCodec::decode(const QByteArray& image, NzbFiles* nzb)
{
    const auto* begin = reinterpret_cast<const uchar*>(image.constData());
    Reader r(begin, begin + image.size());
    quint32 id = 0;
    quint32 count = 0;
    if (!r.flag(&nzb->finished) || !r.str(&nzb->destinationFolder) || !r.str(&nzb->tempFolder) ||
        !r.str(&nzb->title) || !r.flag(&nzb->allFilesFinished) || !r.flag(&nzb->postProcessOk) ||
        !r.u32(&id) || !r.u32(&count))
        return false;
    nzb->id = int(id);

    QString folder;  // shared by the articles of a file
    for (quint32 i = 0; i < count; ++i) {
        if (r.atEnd())
            return false;
        std::unique_ptr<NzbFile> file = readFile(r, folder);
        if (!file)
            return false;
        nzb->addFile(file.release());
    }

    if (r.atEnd())
        return true;
    if (!r.flag(&nzb->keepPar2Files) || !r.flag(&nzb->unrarNotToDo) || !r.str(&nzb->password) ||
        !r.str(&nzb->baseDestinationFolder))
        return false;
    if (r.atEnd())
        return true;
    if (!r.flag(&nzb->encryptionDetected) || !r.flag(&nzb->encrypted))
        return false;
    if (r.atEnd())
        return true;
    if (!r.flag(&nzb->paused))
        return false;
    if (r.atEnd())
        return true;
    quint32 missing;
    if (!r.u32(&missing) || !r.flag(&nzb->unrarChosen))
        return false;
    nzb->missingSegments = int(missing);
    if (r.atEnd())
        return true;
    if (!r.flag(&nzb->previewAvailable))
        return false;
    if (r.atEnd())
        return true;
    if (!r.flag(&nzb->useDestination) || !r.str(&nzb->spareText))
        return false;
    if (r.atEnd())
        return true;
    if (!r.flag(&nzb->decodeInMemory))
        return false;
    return r.atEnd();
}
