/*
 * Builds test input, in memory or on disk: pseudo-random payloads, scripts, split-file headers and
 * RAR volume sets with PAR2 recovery data. Archive work is left to the installed rar and par2
 * programs, both started through one time-limited helper. makeRarParSet writes the payload first,
 * packs it, and then creates recovery data over the finished volumes. Two more helpers rework
 * existing archives, by editing headers in place or by renaming volumes. No state is kept between
 * calls.
 */
#include "TestFixtures.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <zlib.h>

namespace TestFixtures {

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray data;
    data.resize(int(size));
    // The + 1 matters for seed 0: an all-zero xorshift state never changes, so every byte would
    // come out as zero.
    quint64 state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (qint64 i = 0; i < size; ++i) {
        // xorshift64*: fast, repeatable, no library state
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        data[int(i)] = char((state * 0x2545F4914F6CDD1DULL) >> 56);
    }
    return data;
}

bool writeScript(const QString& path, const QByteArray& body)
{
    return TestFiles::writeFile(path, "#!/bin/sh\n" + body) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QByteArray readFile(const QString& path, bool* ok)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return QByteArray();
    }
    const QByteArray data = file.readAll();
    // A read error part way leaves ok false, yet the bytes read until then are still returned;
    // callers that care must look at ok.
    if (ok)
        *ok = file.error() == QFileDevice::NoError;
    return data;
}

QByteArray xtremFirstPart(qint8 nameLength, const QByteArray& name, qint8 flag, quint32 parts, quint64 total,
                          const QByteArray& data)
{
    QByteArray out(40, 'J');
    out.append(char(nameLength));
    // A longer name is cut and a shorter one padded with zero bytes, so the header has a fixed
    // size: 40 + 1 + 50 + 1 + 4 + 8 = 104 bytes before data.
    QByteArray field = name.left(50);
    field.append(QByteArray(50 - field.size(), '\0'));
    out.append(field);
    out.append(char(flag));
    uchar number[8];
    qToLittleEndian<quint32>(parts, number);
    out.append(reinterpret_cast<const char*>(number), 4);
    qToLittleEndian<quint64>(total, number);
    out.append(reinterpret_cast<const char*>(number), 8);
    out.append(data);
    return out;
}

QByteArray xtremFirstPart(const QByteArray& name, quint32 parts, quint64 total, const QByteArray& data)
{
    return xtremFirstPart(qint8(name.size()), name, 0, parts, total, data);
}

QString rarProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("rar"));
}

namespace {

// Runs an installed program (no shell, bounded to 60 s) in workDir; true on exit code 0.
bool runTool(const QString& name, const QStringList& arguments, const QString& workDir, QString* output)
{
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        if (output)
            *output = name + QStringLiteral(" is not installed");
        return false;
    }
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A program that asks a question on standard input reads end of file instead of waiting for an
    // answer.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        if (output)
            *output = process.errorString();
        return false;
    }
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        if (output)
            *output = name + QStringLiteral(" did not finish in time");
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

bool runRar(const QStringList& arguments, const QString& workDir, QString* output)
{
    return runTool(QStringLiteral("rar"), arguments, workDir, output);
}

bool runPar2(const QStringList& arguments, const QString& workDir, QString* output)
{
    return runTool(QStringLiteral("par2"), arguments, workDir, output);
}

namespace {

// RAR5 numbers: 7 bits a byte, low first, high bit = more follows.
bool readVint(const QByteArray& data, int pos, quint64& value, int& length)
{
    value = 0;
    length = 0;
    // Bytes 0x80 0x01 give 0 + (1 << 7) = 128 with length 2. The shift limit ends the loop after
    // ten bytes; running out of data or reaching that limit with the high bit still set gives
    // false.
    for (int shift = 0; pos + length < data.size() && shift < 64; shift += 7) {
        const quint8 byte = quint8(data.at(pos + length));
        ++length;
        value |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

quint32 crcOf(const QByteArray& data, int from, int to)
{
    return quint32(crc32(0L, reinterpret_cast<const Bytef*>(data.constData() + from), uInt(to - from)));
}

quint32 readLe32(const QByteArray& data, int pos)
{
    return quint32(quint8(data.at(pos))) | quint32(quint8(data.at(pos + 1))) << 8 |
           quint32(quint8(data.at(pos + 2))) << 16 | quint32(quint8(data.at(pos + 3))) << 24;
}

}  // namespace

// Searches an untouched copy and edits a second one. Header bounds and stored checksums are thus
// tested against the file as it was, even after an earlier hit in the same header has changed its
// bytes. A name that occurs nowhere, or only outside a matching header, gives 0, and the same
// content is written back.
int patchRar5EntryName(const QString& archive, const QByteArray& from, const QByteArray& to, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return -1;
    };
    if (from.size() != to.size() || from.isEmpty())
        return fail(QStringLiteral("names must have the same, non-zero length"));
    bool ok = false;
    QByteArray data = readFile(archive, &ok);
    if (!ok)
        return fail(QStringLiteral("cannot read ") + archive);
    const QByteArray original = data;

    int patched = 0;
    for (int at = original.indexOf(from); at >= 0; at = original.indexOf(from, at + 1)) {
        // Find the header holding this occurrence: the one whose stored checksum
        // matches its bytes and whose extent covers the name.
        for (int start = at - 4; start >= 8 && start > at - 4096; --start) {
            quint64 size = 0;
            int vlen = 0;
            // A candidate is laid out as four checksum bytes, the size as a variable-length
            // number, then size bytes. Nothing before offset 8 is tried, as the RAR5 signature
            // takes up those bytes.
            if (!readVint(original, start + 4, size, vlen) || size == 0 || size > 65536)
                continue;
            // With start 8, a one-byte size field and size 32, the header ends at 8 + 4 + 1 + 32 =
            // 45, exclusive.
            const qint64 end = qint64(start) + 4 + vlen + qint64(size);
            if (end > original.size() || end < at + from.size() || start + 4 + vlen > at)
                continue;
            if (crcOf(original, start + 4, int(end)) != readLe32(original, start))
                continue;
            data.replace(at, to.size(), to);
            // The sum is taken over data, not original, so it takes in names replaced earlier in
            // this header.
            const quint32 crc = crcOf(data, start + 4, int(end));
            for (int i = 0; i < 4; ++i)
                data[start + i] = char((crc >> (8 * i)) & 0xFF);
            ++patched;
            break;
        }
    }
    if (!TestFiles::writeFile(archive, data))
        return fail(QStringLiteral("cannot write ") + archive);
    return patched;
}

QStringList renameToOldStyleVolumes(const QString& folder, const QString& baseName)
{
    QDir dir(folder);
    const QStringList parts =
            dir.entryList(QStringList() << baseName + QStringLiteral(".part*.rar"), QDir::Files, QDir::Name);
    QStringList result;
    // Volume order from the number, not from the name order (part10 < part2).
    QMap<int, QString> byNumber;
    for (const QString& name : parts) {
        // Cuts out what lies between ".part" (5 characters) and ".rar" (4): for base a,
        // a.part10.rar has 12 characters, so mid(6, 2) gives 10.
        const QString middle = name.mid(baseName.size() + 5, name.size() - baseName.size() - 9);
        bool ok = false;
        const int number = middle.toInt(&ok);
        if (!ok || number < 1)
            return QStringList();
        byNumber.insert(number, name);
    }
    int index = 0;
    for (auto it = byNumber.constBegin(); it != byNumber.constEnd(); ++it, ++index) {
        // A gap in the numbering ends the work with an empty list; volumes renamed before the gap
        // keep their new names.
        if (it.key() != index + 1)
            return QStringList();
        // Part 1 becomes .rar, part 2 .r00 and part 12 .r10, as the number is padded to two
        // digits.
        const QString target =
                index == 0 ? baseName + QStringLiteral(".rar")
                           : baseName + QStringLiteral(".r%1").arg(index - 1, 2, 10, QLatin1Char('0'));
        if (!dir.rename(it.value(), target))
            return QStringList();
        result.append(dir.absoluteFilePath(target));
    }
    return result;
}

// error must not be null, since it is written without a test. It also receives the output of rar
// and par2 when they succeed, so only the return value tells success from failure.
bool makeRarParSet(const QString& folder, const QString& source, const QString& name,
                   const QByteArray& payload, int recoveryBlocks, int recoveryFiles, QString* error,
                   const QString& password, bool withNfo)
{
    if (!QDir().mkpath(folder) || !QDir().mkpath(source)) {
        *error = QStringLiteral("cannot make the set's folders");
        return false;
    }
    if (!TestFiles::writeFile(source + QLatin1Char('/') + name + QStringLiteral(".bin"), payload)) {
        *error = QStringLiteral("cannot write the payload");
        return false;
    }
    // -m0 stores without compression, which lets the volume size follow from the payload: 300000
    // bytes give 300000 / 3 + 4096 = 104096 bytes a volume, the extra leaving room for headers.
    // -ep1 keeps the source folder out of the entry names.
    QStringList rarArgs{QStringLiteral("a"), QStringLiteral("-m0"), QStringLiteral("-ep1"),
                        QStringLiteral("-idq"), QStringLiteral("-v%1b").arg(payload.size() / 3 + 4096)};
    if (!password.isEmpty())
        rarArgs << QStringLiteral("-p") + password;
    rarArgs << folder + QLatin1Char('/') + name + QStringLiteral(".rar")
            << source + QLatin1Char('/') + name + QStringLiteral(".bin");
    if (withNfo) {
        const QString nfo = source + QLatin1Char('/') + name + QStringLiteral(".nfo");
        if (!TestFiles::writeFile(nfo, "release notes\n")) {
            *error = QStringLiteral("cannot write the .nfo file");
            return false;
        }
        rarArgs << nfo;
    }
    if (!runRar(rarArgs, source, error))
        return false;
    if (recoveryBlocks > 0) {
        // The volumes exist only once rar has ended. Their bare names suffice because par2 runs
        // inside folder.
        const QStringList volumes =
                QDir(folder).entryList({QStringLiteral("*.rar")}, QDir::Files, QDir::Name);
        QStringList args{QStringLiteral("create"),
                         QStringLiteral("-q"),
                         QStringLiteral("-s16384"),
                         QStringLiteral("-c%1").arg(recoveryBlocks),
                         QStringLiteral("-n%1").arg(recoveryFiles),
                         name + QStringLiteral(".par2")};
        args += volumes;
        if (!runPar2(args, folder, error))
            return false;
    }
    return true;
}

}  // namespace TestFixtures
