#include "engine/NzbParser.h"

#include "app/XmlNesting.h"
#include "engine/NzbFastReader.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cstring>

NzbParser::NzbParser(QObject* parent) : QObject(parent) {}

NzbParser::~NzbParser() = default;

namespace {

// name (a local name) turned to lower case equals the lower-case ASCII word.
bool nameIs(const QStringRef& name, const char* word)
{
    const int n = name.size();
    const QChar* c = name.constData();
    int i = 0;
    for (; i < n; ++i) {
        if (!word[i])
            return false;
        ushort u = c[i].unicode();
        if (u >= 'A' && u <= 'Z')
            u = static_cast<ushort>(u + ('a' - 'A'));
        else if (u >= 0x80)
            u = c[i].toLower().unicode();
        if (u != static_cast<uchar>(word[i]))
            return false;
    }
    return word[i] == 0;
}

bool isValidUtf8(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const auto* end = p + data.size();
    while (p < end) {
        // Plain ASCII runs dominate NZB files: check eight bytes at a time.
        while (end - p >= 8) {
            quint64 w;
            memcpy(&w, p, 8);
            if (w & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        quint32 cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else
            return false;
        if (end - p <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
}

// True when the document's bytes are to be read as UTF-8: no declaration or
// one that names UTF-8, and no byte-order mark of another encoding.
bool declaresUtf8(const QByteArray& data)
{
    if (data.size() >= 2) {
        const uchar a = uchar(data[0]), b = uchar(data[1]);
        if ((a == 0xFE && b == 0xFF) || (a == 0xFF && b == 0xFE) || a == 0 || b == 0)
            return false;
    }
    const QByteArray head = data.left(256);
    if (!head.contains("<?xml") && !head.startsWith("\xEF\xBB\xBF<?xml"))
        return true;
    const int declEnd = head.indexOf("?>");
    const QByteArray decl = declEnd > 0 ? head.left(declEnd).toLower() : head.toLower();
    const int enc = decl.indexOf("encoding");
    if (enc < 0)
        return true;
    QByteArray value = decl.mid(enc + 8);
    value = value.mid(value.indexOf('=') + 1).trimmed();
    if (value.isEmpty())
        return true;
    const char quote = value.at(0);
    value = value.mid(1);
    value = value.left(value.indexOf(quote));
    return value == "utf-8" || value == "utf8";
}

// A document meant as UTF-8 that holds other bytes all the same is read as
// Latin-1: its byte-order mark is no text of it.
QByteArray withoutUtf8Mark(const QByteArray& data)
{
    return data.startsWith("\xEF\xBB\xBF") ? data.mid(3) : data;
}

// XML 1.0 does not allow these characters, yet the stream reader lets some
// through; they are dropped so the model only holds what the writer can write.
bool isXmlChar(const QChar* c, int i, int n)
{
    const ushort u = c[i].unicode();
    if (u < 0x20)
        return u == '\t' || u == '\n' || u == '\r';
    if (u == 0xFFFE || u == 0xFFFF)
        return false;
    if (QChar::isHighSurrogate(u))
        return i + 1 < n && c[i + 1].isLowSurrogate();
    if (QChar::isLowSurrogate(u))
        return i > 0 && c[i - 1].isHighSurrogate();
    return true;
}

QString xmlText(const QString& text)
{
    const int n = text.size();
    const QChar* c = text.constData();
    int i = 0;
    while (i < n && isXmlChar(c, i, n))
        ++i;
    if (i == n)
        return text;
    QString out = text.left(i);
    for (; i < n; ++i) {
        if (isXmlChar(c, i, n))
            out.append(c[i]);
    }
    return out;
}

QString xmlText(const QStringRef& ref)
{
    return xmlText(ref.toString());
}

void readSegmentAttributes(const QXmlStreamAttributes& attrs, NzbSegment* s)
{
    for (const QXmlStreamAttribute& a : attrs) {
        const QStringRef n = a.name();
        if (nameIs(n, "bytes"))
            s->setBytes(xmlText(a.value()));
        else if (nameIs(n, "number"))
            s->setNumber(xmlText(a.value()));
    }
}

void readFileAttributes(const QXmlStreamAttributes& attrs, NzbFile* f)
{
    for (const QXmlStreamAttribute& a : attrs) {
        const QStringRef n = a.name();
        if (nameIs(n, "poster"))
            f->setPoster(xmlText(a.value()));
        else if (nameIs(n, "date"))
            f->setDate(xmlText(a.value()));
        else if (nameIs(n, "subject"))
            f->setSubject(xmlText(a.value()));
    }
}

// The stream reader, as the model builder below sees it.
class QtReader
{
public:
    explicit QtReader(QXmlStreamReader& reader) : x(reader) {}
    void readNext() { x.readNext(); }
    bool atEnd() const { return x.atEnd(); }
    bool hasError() const { return x.hasError(); }
    bool isStartElement() const { return x.isStartElement(); }
    bool nameIs(const char* word) const { return ::nameIs(x.name(), word); }
    bool readNextStartElement() { return x.readNextStartElement(); }
    QString readElementText() { return xmlText(x.readElementText()); }
    void fileAttributes(NzbFile* f) { readFileAttributes(x.attributes(), f); }
    void segmentAttributes(NzbSegment* s) { readSegmentAttributes(x.attributes(), s); }

private:
    QXmlStreamReader& x;
};

// The model from a reader; null when the reader reports an error.
// fileElements counts the file elements met, dropped ones included.
template <class Reader>
NzbFiles* build(Reader& xml, int& fileElements)
{
    fileElements = 0;
    auto* nzb = new NzbFiles();
    xml.readNext();
    while (!xml.atEnd()) {
        if (!(xml.isStartElement() && xml.nameIs("file"))) {
            xml.readNext();
            continue;
        }
        ++fileElements;
        auto* file = new NzbFile();
        xml.fileAttributes(file);

        if (!xml.readNextStartElement() || !xml.nameIs("groups")) {
            delete file;
            continue;
        }
        while (xml.readNextStartElement() && xml.nameIs("group"))
            file->addGroup(xml.readElementText());

        if (!xml.readNextStartElement() || !xml.nameIs("segments")) {
            delete file;
            continue;
        }
        while (xml.readNextStartElement() && xml.nameIs("segment")) {
            auto* s = new NzbSegment();
            xml.segmentAttributes(s);
            s->setMessageId(xml.readElementText());
            file->addSegment(s);
        }
        nzb->addFile(file);
        xml.readNext();
    }
    if (xml.hasError()) {
        delete nzb;
        return nullptr;
    }
    return nzb;
}

// A document whose every file was dropped has nothing to download; it is
// refused with the reason rather than taken as an empty NZB.
NzbFiles* refuseWhenAllDropped(NzbFiles* nzb, int fileElements, QString& error)
{
    if (nzb && fileElements > 0 && nzb->files.isEmpty()) {
        delete nzb;
        error = NzbParser::tr("No file of the NZB has its groups followed by its segments");
        return nullptr;
    }
    return nzb;
}

// The stream reader bounds what each use of a declared entity expands to,
// not how often one is used: a file of about 1 MB using one a few hundred
// thousand times grows past the memory. A file that declares entities may
// hold this many references, which keeps what it can grow to small.
const int kMaxReferences = 4096;

bool entitiesPastBound(const QByteArray& data)
{
    return data.count('&') > kMaxReferences && XmlNesting::declaresEntities(data);
}

}  // namespace

NzbFiles* NzbParser::parse(const QByteArray& data, QString& error, QString* detail)
{
    // Real NZB files often carry Latin-1 bytes without saying so. Reading
    // them as UTF-8 would replace those bytes; reading them as Latin-1 keeps
    // every byte as one character, so the writer gives the same bytes back.
    const bool utf8 = declaresUtf8(data);
    const bool latin1 = !utf8 || !isValidUtf8(data);
    // Both readers give the same answer; the stream reader's refuses it.
    if (entitiesPastBound(data))
        return parseWithStreamReader(data, error, detail);
    {
        const QByteArray text = utf8 && latin1 ? withoutUtf8Mark(data) : data;
        NzbFastReader fast(text, latin1);
        int fileElements = 0;
        NzbFiles* nzb = build(fast, fileElements);
        if (nzb && !fast.failed())
            return refuseWhenAllDropped(nzb, fileElements, error);
        delete nzb;
    }
    return parseWithStreamReader(data, error, detail);
}

NzbFiles* NzbParser::parseWithStreamReader(const QByteArray& data, QString& error, QString* detail)
{
    NzbFiles* nzb;
    int fileElements = 0;
    const auto where = [detail](const QXmlStreamReader& xml) {
        if (detail && xml.hasError())
            *detail = tr("Line %1, column %2: %3")
                              .arg(xml.lineNumber())
                              .arg(xml.columnNumber())
                              .arg(xml.errorString());
    };
    if (entitiesPastBound(data)) {
        if (detail)
            *detail = tr("more than %1 references in a file that declares entities").arg(kMaxReferences);
        error = tr("NZB contains error(s)");
        return nullptr;
    }
    if (declaresUtf8(data) && !isValidUtf8(data)) {
        const QString text = QString::fromLatin1(withoutUtf8Mark(data));
        QXmlStreamReader xml(text);
        QtReader reader(xml);
        nzb = build(reader, fileElements);
        where(xml);
    } else {
        QXmlStreamReader xml(data);
        QtReader reader(xml);
        nzb = build(reader, fileElements);
        where(xml);
    }
    if (!nzb) {
        error = tr("NZB contains error(s)");
        return nullptr;
    }
    return refuseWhenAllDropped(nzb, fileElements, error);
}

bool NzbParser::passwordFromFileName(const QString& fileName, QString* title, QString* password)
{
    static const QRegularExpression braces(QStringLiteral("\\A(?:.+\\{\\{.+\\}\\}\\.nzb)\\z"),
                                           QRegularExpression::CaseInsensitiveOption |
                                                   QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression keyword(QStringLiteral("\\A(?:.+password=.+\\.nzb)\\z"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                    QRegularExpression::DotMatchesEverythingOption);

    if (braces.match(fileName).hasMatch()) {
        const int open = fileName.lastIndexOf(QLatin1String("{{"));
        const int close = fileName.lastIndexOf(QLatin1String("}}"));
        *title = fileName.left(open).trimmed();
        *password = close > open ? fileName.mid(open + 2, close - open - 2) : QString();
        return true;
    }
    if (keyword.match(fileName).hasMatch()) {
        // The markers are searched with case; a name that only matched when
        // case was ignored gives empty texts, but still counts as carrying one.
        const int key = fileName.lastIndexOf(QLatin1String("password="));
        const int ext = fileName.lastIndexOf(QLatin1String(".nzb"));
        if (key < 0 || ext < 0 || ext < key + 9) {
            *title = QString();
            *password = QString();
            return true;
        }
        *title = fileName.left(key).trimmed();
        *password = fileName.mid(key + 9, ext - key - 9);
        return true;
    }
    return false;
}

NzbFiles* NzbParser::parseFile(const QString& path, QString& error, QString* detail)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = tr("File does not exist");
        return nullptr;
    }
    const QByteArray data = file.readAll();
    const bool readOk = file.error() == QFileDevice::NoError;
    file.close();
    if (!readOk) {
        error = tr("File does not exist");
        return nullptr;
    }
    NzbFiles* nzb = parse(data, error, detail);
    if (!nzb)
        return nullptr;

    QString title;
    QString password;
    if (passwordFromFileName(QFileInfo(path).fileName(), &title, &password)) {
        nzb->title = title;
        nzb->password = password;
        nzb->encrypted = true;
        nzb->titleFromFileName = true;
    }
    return nzb;
}
