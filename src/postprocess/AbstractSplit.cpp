#include "AbstractSplit.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include "StreamingContext.h"

namespace {

// Sleeps in short slices so a stop request is seen quickly; false when stopped.
bool sleepUnlessStopped(StreamingContext* context, int milliseconds)
{
    for (int slept = 0; slept < milliseconds; slept += 100) {
        if (context->isStopRequested())
            return false;
        QThread::msleep(quint32(qMin(100, milliseconds - slept)));
    }
    return !context->isStopRequested();
}

} // namespace

AbstractSplit::AbstractSplit(QObject* parent) : QObject(parent)
{
}

AbstractSplit::~AbstractSplit() = default;

bool AbstractSplit::unsplit(QString destination)
{
    Q_UNUSED(destination);
    return false;
}

bool AbstractSplit::unsplitStream(StreamingContext* context)
{
    Q_UNUSED(context);
    return true;
}

void AbstractSplit::setFile(QString firstPart)
{
    Q_UNUSED(firstPart);
}

QString AbstractSplit::outputFileName()
{
    return QString();
}

QString AbstractSplit::partSuffix(quint64 number)
{
    return QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

QString AbstractSplit::safeFileName(const QString& name)
{
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString last = name.mid(cut + 1);
    static const QString reserved = QStringLiteral(":*?\"<>|");
    QString cleaned;
    cleaned.reserve(last.size());
    for (const QChar c : qAsConst(last)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || reserved.contains(c))
            continue;
        cleaned.append(c);
    }
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String(".."))
        return QString();
    return cleaned;
}

AbstractSplit::Join::~Join()
{
    if (source.isOpen())
        source.close();
    if (output.isOpen())
        output.close();
    if (outputCreated && !complete)
        QFile::remove(outputPath); // never leave a half-joined file that looks whole
}

bool AbstractSplit::fail(const QString& text)
{
    errorText = text;
    return false;
}

bool AbstractSplit::beginJoin(Join& join, const QString& destination)
{
    partFiles.clear();
    errorText.clear();
    if (destination.isEmpty())
        return fail(tr("Unsplit: no extract path!"));
    QDir dir(destination);
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        return fail(tr("Unsplit: failed to create extract path!"));
    join.source.setFileName(firstPartPath);
    if (!join.source.open(QIODevice::ReadOnly))
        return fail(tr("Unsplit: failed to open source file %1").arg(firstPartPath));
    partFiles.append(firstPartPath);
    return true;
}

bool AbstractSplit::createOutput(Join& join, const QString& destination)
{
    // Names from part headers never choose the folder: last component only.
    const QString name = safeFileName(outputName);
    join.outputPath = destination + QLatin1Char('/') + name;
    if (name.isEmpty())
        return fail(tr("Unsplit: failed to create file %1").arg(join.outputPath));
    outputName = name;
    const QFileInfo info(join.outputPath);
    // Replace a link of that name instead of writing through it.
    if (info.isSymLink() && !QFile::remove(join.outputPath))
        return fail(tr("Unsplit: failed to create file %1").arg(join.outputPath));
    join.output.setFileName(join.outputPath);
    if (!join.output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(tr("Unsplit: failed to create file %1").arg(join.outputPath));
    join.outputCreated = true;
    join.buffer = QByteArray(int(bufferSize), '\0');
    return true;
}

bool AbstractSplit::copySource(Join& join, qint64 limit, quint64& written,
                               const QString& readErrorFormat)
{
    qint64 left = limit;
    while (limit < 0 || left > 0) {
        if (cancelFlag && cancelFlag->load())
            return fail(tr("Unsplit: stopped"));
        const qint64 want = limit < 0 ? bufferSize : qMin(bufferSize, left);
        const qint64 got = join.source.read(join.buffer.data(), want);
        if (got < 0)
            return fail(readErrorFormat.arg(join.source.errorString()));
        if (got == 0)
            break;
        if (join.output.write(join.buffer.constData(), got) != got)
            return fail(tr("Unsplit: failed to write file %1").arg(join.outputPath));
        written += quint64(got);
        if (limit >= 0)
            left -= got;
        QThread::usleep(1);
    }
    if (!join.output.flush())
        return fail(tr("Unsplit: failed to write file %1").arg(join.outputPath));
    join.source.close();
    return true;
}

void AbstractSplit::playerCheck(StreamingContext* context, const QString& outputPath, bool allowed)
{
    if (!allowed || context->playerStarted || context->playerPath.isEmpty())
        return;
    const QString nativePath = QDir::toNativeSeparators(outputPath);
    if (QFileInfo::exists(nativePath))
        startPreviewPlayer(context, nativePath);
}

bool AbstractSplit::waitForPart(StreamingContext* context, const QString& path, bool& finished)
{
    finished = false;
    context->awaitedVolume = path;
    for (;;) {
        if (QFileInfo::exists(path))
            break;
        if (context->downloadFinished()) {
            finished = true;
            context->awaitedVolume.clear();
            return false;
        }
        if (!sleepUnlessStopped(context, 4000)) {
            context->awaitedVolume.clear();
            return false;
        }
    }
    // The part is written as it downloads: wait until its size holds still.
    qint64 before = QFileInfo(path).size();
    for (;;) {
        if (!sleepUnlessStopped(context, 2000)) {
            context->awaitedVolume.clear();
            return false;
        }
        const qint64 after = QFileInfo(path).size();
        if (after == before)
            break;
        before = after;
    }
    context->awaitedVolume.clear();
    return true;
}

bool AbstractSplit::higherPartExists(const QString& prefix, const QString& tail, quint64 number) const
{
    const QFileInfo info(prefix);
    const QString start = info.fileName() + QLatin1Char('.');
    const QDir dir(info.absolutePath());
    const QStringList entries = dir.entryList(QStringList() << start + QStringLiteral("*") + tail,
                                              QDir::Files | QDir::Hidden);
    for (const QString& entry : entries) {
        if (entry.size() <= start.size() + tail.size())
            continue;
        if (!entry.endsWith(tail, Qt::CaseInsensitive) || !entry.startsWith(start))
            continue;
        const QString digits = entry.mid(start.size(), entry.size() - start.size() - tail.size());
        bool ok = false;
        const quint64 value = digits.toULongLong(&ok);
        if (ok && digits.size() >= 3 && value > number && partSuffix(value) == digits)
            return true;
    }
    return false;
}
