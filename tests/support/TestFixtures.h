#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Helpers that build test input on disk. Every function reports failure in its
// result (and, where given, a text) so a test can QVERIFY2 on it.
namespace TestFixtures {

// Deterministic pseudo-random bytes: the same seed gives the same data.
QByteArray randomBytes(qint64 size, quint32 seed);

// A shell script with body after "#!/bin/sh", executable by its owner.
bool writeScript(const QString& path, const QByteArray& body);

// Whole content of a file; empty and ok=false when it cannot be read.
QByteArray readFile(const QString& path, bool* ok = nullptr);

// First part of an XtremSplit set: 40 filler bytes, the name length, the
// name field (50 bytes), a flag, the part count and the total size (little
// endian), then data. The length and flag are given apart to make bad headers.
QByteArray xtremFirstPart(qint8 nameLength, const QByteArray& name, qint8 flag, quint32 parts, quint64 total,
                          const QByteArray& data);

// The same with a sound header for name.
QByteArray xtremFirstPart(const QByteArray& name, quint32 parts, quint64 total, const QByteArray& data);

// Path of Debian's rar program, empty when it is not installed.
QString rarProgram();

// Runs rar with the arguments in workDir (no shell, bounded to 60 s).
// Returns true when rar exited with code 0; its output goes to output.
bool runRar(const QStringList& arguments, const QString& workDir, QString* output = nullptr);

// The same for Debian's par2 program.
bool runPar2(const QStringList& arguments, const QString& workDir, QString* output = nullptr);

// A posted release as tests need it: payload written as source/name.bin
// (plus a small name.nfo when withNfo), stored by rar into volumes of about
// a third of the payload in folder (name.partN.rar), and, when
// recoveryBlocks > 0, a PAR2 set name.par2 with recoveryFiles volumes of
// 16 KiB blocks over the volumes. False with error on any failure.
bool makeRarParSet(const QString& folder, const QString& source, const QString& name,
                   const QByteArray& payload, int recoveryBlocks, int recoveryFiles, QString* error,
                   const QString& password = QString(), bool withNfo = false);

// Renames a stored entry inside a RAR5 archive: every occurrence of from
// (same length as to) inside a header is replaced and the header checksum
// rewritten, so the archive stays valid. Makes names rar itself refuses to
// store, such as "../x" or "/x". Returns the number of headers patched.
int patchRar5EntryName(const QString& archive, const QByteArray& from, const QByteArray& to,
                       QString* error = nullptr);

// Renames a new-style volume set a.part1.rar, a.part2.rar ... to the old
// naming a.rar, a.r00, a.r01 ... (rar 7 no longer writes it itself).
// Returns the new paths in volume order, empty on failure.
QStringList renameToOldStyleVolumes(const QString& folder, const QString& baseName);

}  // namespace TestFixtures
