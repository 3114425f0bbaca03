// The NZB history store: what an entry holds and how it is named, the
// title rule and its 22-character suffix, listing, renaming, and every error
// text, a short write among them.
#include <QtTest>

#include <memory>

#include <signal.h>
#include <sys/resource.h>

#include "app/AppConfiguration.h"
#include "downloads/UtilsNzbCompressUncompress.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"

namespace {

// Builds a one-file NZB in memory. Line ends are CR LF on purpose, since a save reads its source
// in text mode and roundTrip() checks that they come back as single line feeds. More segments make
// a larger text, which shortWriteLeavesNothing() relies on.
QByteArray nzbText(const QString& subject, int segments = 1)
{
    // The subject is escaped before it goes into the attribute, so a subject with quotes, such as
    // "movie.part01.rar", still gives well-formed XML.
    QByteArray text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\r\n"
                      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\r\n"
                      " <file poster=\"p@x\" date=\"1300000000\" subject=\"" +
                      subject.toHtmlEscaped().toUtf8() +
                      "\">\r\n"
                      "  <groups><group>alt.binaries.test</group></groups>\r\n  <segments>\r\n";
    // Segment numbers start at 1 and each gets its own message id, so 20 segments run from part1
    // to part20.
    for (int i = 1; i <= segments; ++i)
        text += "   <segment bytes=\"1000\" number=\"" + QByteArray::number(i) + "\">part" +
                QByteArray::number(i) + "@example.invalid</segment>\r\n";
    text += "  </segments>\r\n </file>\r\n</nzb>\r\n";
    return text;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    // True only if every byte went out. The flush counts too, because QFile buffers writes and a
    // failure may show up only when the buffer is emptied.
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.flush();
}

// As an entry stamp this moment reads 20240506070809123: year, month, day, hour, minute, second
// and three digits of milliseconds. Tests that expect exact file names set the clock to it.
QDateTime fixedNow(QDate(2024, 5, 6), QTime(7, 8, 9, 123));

}  // namespace

// Runs the history store against a real folder inside a temporary program directory. Qt Test calls
// initTestCase() once, then init() before each test function and each data row, so every case
// starts with no history folder, saving switched on and no test clock. A slot ending in _data
// feeds rows to the slot of the same name. Settings and clock are shared by the whole process, so
// a test may change them and leave the reset to init().
class TestHistoryStore : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    // Path of the history folder as the configuration gives it. The folder itself often does not
    // exist, because init() removes it; tests that place entries by hand create it first.
    QString histo;
    QString nzbPath;

    // Reads the folder directly instead of through listNzbHistory(), so it also shows stray or
    // partial files. Hidden files are included because an entry with an empty title begins with a
    // dot. A folder that does not exist gives an empty list.
    QStringList entries() const { return QDir(histo).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        // The variable must be set before loadConfiguration() runs, so that the history path asked
        // for below belongs to the temporary directory.
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        AppConfiguration::getInstance()->loadConfiguration();
        histo = AppConfiguration::getInstance()->getHistoNzbFolder();
        nzbPath = programDir.filePath(QStringLiteral("in.nzb"));
        // roundTrip() builds this same text again, with the same subject and 20 segments, to work
        // out the expected bytes. Change both together.
        QVERIFY(writeFile(nzbPath, nzbText(QStringLiteral("\"movie.part01.rar\" yEnc (1/1)"), 20)));
    }

    void init()
    {
        AppConfiguration::getInstance()->setAutoSaveHistoNzb(true);
        QDir(histo).removeRecursively();
        // removeRecursively() does nothing when the path is a plain file, which is what
        // saveErrors() puts there, so that case needs its own removal.
        QFile::remove(histo);
        // Drops the clock of the test before. This matters for sameMillisecondGetsTwoEntries(),
        // whose clock refers to local variables that are gone once it returns.
        UtilsNzbCompressUncompress::setClock(nullptr);
    }

    // With saving switched off, a save counts as a success: it returns true and clears an old
    // error text, yet does not even create the folder. A rename leaves the disk alone as well.
    void offWritesNothing()
    {
        AppConfiguration::getInstance()->setAutoSaveHistoNzb(false);
        QString error = QStringLiteral("old");
        QVERIFY(UtilsNzbCompressUncompress::saveNzbHistory(nzbPath, QStringLiteral("T"), error));
        QVERIFY(error.isEmpty());
        QVERIFY(!QFileInfo::exists(histo));
        UtilsNzbCompressUncompress::renameNzbHistory(QStringLiteral("T"), QStringLiteral("U"));
        QVERIFY(!QFileInfo::exists(histo));
    }

    void roundTrip()
    {
        UtilsNzbCompressUncompress::setClock([] { return fixedNow; });
        QString error;
        QVERIFY(UtilsNzbCompressUncompress::saveNzbHistory(nzbPath, QStringLiteral("My Title"), error));
        QVERIFY(error.isEmpty());
        // "My Title" has no dot and no quote, so it stays whole, followed by the 22 characters of
        // stamp and extension.
        QCOMPARE(entries(), QStringList{"My Title.20240506070809123.gwz"});

        // Exactly qCompress of the file read in text mode: a 4-byte
        // big-endian length, then the zlib stream; line ends as line feeds.
        QFile entry(QDir(histo).filePath(entries().first()));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray stored = entry.readAll();
        QByteArray expected = nzbText(QStringLiteral("\"movie.part01.rar\" yEnc (1/1)"), 20);
        expected.replace("\r\n", "\n");
        // Compares whole byte arrays, so a change of compression level or of line-end handling
        // fails here even if the entry could still be loaded.
        QCOMPARE(stored, qCompress(expected, -1));
        // The casts to uchar keep a byte of 0x80 or more from being sign-extended when it is
        // shifted and joined with the others.
        QCOMPARE(quint32((uchar(stored[0]) << 24) | (uchar(stored[1]) << 16) | (uchar(stored[2]) << 8) |
                         uchar(stored[3])),
                 quint32(expected.size()));

        const QFileInfoList listed = UtilsNzbCompressUncompress::listNzbHistory();
        QCOMPARE(listed.size(), 1);
        NzbFiles* raw = nullptr;
        QVERIFY2(UtilsNzbCompressUncompress::loadNzbHistory(listed.first().absoluteFilePath(), raw, error),
                 qPrintable(error));
        // A successful load hands over an object that the caller must delete, so the raw pointer
        // goes into a unique_ptr at once.
        std::unique_ptr<NzbFiles> nzb(raw);
        QCOMPARE(nzb->getNbFiles(), qint64(1));
        QCOMPARE(nzb->getFile(0)->getNbSegments(), 20);
    }

    // Each row pairs a title with the part that must stand before the suffix. An empty part is
    // valid: the entry's name is then the suffix alone.
    void names_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("part");
        // The text between the quotes is taken, then cut before its last dot, which drops ".rar".
        // The 20 characters left are under the limit of 25.
        QTest::newRow("quoted part") << "[01/10] - \"My.Movie.2010.part01.rar\" yEnc (1/50)"
                                     << "My.Movie.2010.part01";
        // Without ".mkv" the title is still too long. Its first 25 characters end just after
        // "Name.", so the result keeps a dot at its end.
        QTest::newRow("cut before the last dot, then to 25")
                << "A.Very.Long.Release.Name.With.Many.Words.2011.mkv"
                << "A.Very.Long.Release.Name.";
        // The limit of 25 goes with the cut at a dot: 60 letters without any dot are kept whole.
        QTest::newRow("no dot, no quote: whole")
                << QString(60, QLatin1Char('x')) << QString(60, QLatin1Char('x'));
        // A file name holds 255 bytes, the 22 of the suffix among them: a
        // longer title is cut at the end of a character.
        QTest::newRow("no dot, longer than a name holds")
                << QString(240, QLatin1Char('x')) << QString(233, QLatin1Char('x'));
        // The limit counts UTF-8 bytes, not letters. Of the 255 bytes, 233 are left for the title;
        // 116 letters of two bytes take 232, and one more would make 234. With four-byte letters,
        // 58 also take 232.
        QTest::newRow("two-byte letters") << QString(120, QChar(0x0416)) << QString(116, QChar(0x0416));
        QTest::newRow("four-byte letters")
                << QString::fromUcs4(QVector<uint>(60, 0x1F600).constData(), 60)
                << QString::fromUcs4(QVector<uint>(58, 0x1F600).constData(), 58);
        // The cut to 25 never halves a character: half of one is no
        // letter, and no file name can hold it.
        QTest::newRow("four-byte letters cut to 25")
                << QString::fromUcs4(QVector<uint>(20, 0x1F3AC).constData(), 20) + ".mkv"
                << QString::fromUcs4(QVector<uint>(12, 0x1F3AC).constData(), 12);
        // Each of these letters takes two QString units. "ab" and 11 letters make 24 units; the
        // twelfth would fill units 25 and 26, so it is dropped whole. In the row above, 12 letters
        // make 24 units for the same reason.
        QTest::newRow("four-byte letter across the 25th")
                << "ab" + QString::fromUcs4(QVector<uint>(15, 0x1F3AC).constData(), 15) + ".mkv"
                << "ab" + QString::fromUcs4(QVector<uint>(11, 0x1F3AC).constData(), 11);
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("one quote only") << "say \"hi there"
                                        << "say hi there";
        // The last dot here is the second one of the second "..", so the cut leaves "../.".
        // Without the separator and the leading dots nothing remains.
        QTest::newRow("separators never stay") << "../../outside"
                                               << "";
        // Here the last dot is the one before "nzb". The cut leaves "../../outside", and taking
        // out separators and leading dots gives "outside".
        QTest::newRow("no leading dots") << "../../outside.nzb"
                                         << "outside";
        QTest::newRow("slash without a dot") << "a/b\\c"
                                             << "abc";
        QTest::newRow("dots alone") << ".."
                                    << "";
    }
    // Checks the title rule twice for each row: as historyTitle() returns it, and as it appears in
    // the name of an entry really saved.
    void names()
    {
        QFETCH(QString, title);
        QFETCH(QString, part);
        QCOMPARE(UtilsNzbCompressUncompress::historyTitle(title), part);
        QString error;
        QVERIFY2(UtilsNzbCompressUncompress::saveNzbHistory(nzbPath, title, error), qPrintable(error));
        const QStringList names = entries();
        // Exactly one, because init() has emptied the folder before this row.
        QCOMPARE(names.size(), 1);
        const QString name = names.first();
        // Everything before the last 22 characters is the title.
        QCOMPARE(name.left(name.size() - UtilsNzbCompressUncompress::kSuffixLength), part);
        // The suffix is a dot, 17 digits and ".gwz", so 1 + 17 + 4 = 22 characters. No test clock
        // is set here, so only the form of the stamp is checked.
        QVERIFY(QRegularExpression(QStringLiteral("^\\.\\d{17}\\.gwz$"))
                        .match(name.right(UtilsNzbCompressUncompress::kSuffixLength))
                        .hasMatch());
        // Listed, whatever the name (one that begins with a dot too).
        QCOMPARE(UtilsNzbCompressUncompress::listNzbHistory().size(), 1);
        // Nothing was written outside the history folder.
        QCOMPARE(QDir(programDir.path()).entryList({"*.gwz"}, QDir::Files | QDir::Hidden).size(), 0);
    }

    // The first save takes reading 1 and ends in 123. The second takes reading 2, finds that name
    // in use and tries again with reading 3, which is 10 * (3 - 2) = 10 ms later, hence 133.
    void sameMillisecondGetsTwoEntries()
    {
        QDateTime now = fixedNow;
        int calls = 0;
        // The clock stands still for the first two readings, then moves on.
        UtilsNzbCompressUncompress::setClock(
                [&] { return ++calls <= 2 ? now : now.addMSecs(10 * (calls - 2)); });
        QString error;
        QVERIFY(UtilsNzbCompressUncompress::saveNzbHistory(nzbPath, QStringLiteral("Same"), error));
        QVERIFY(UtilsNzbCompressUncompress::saveNzbHistory(nzbPath, QStringLiteral("Same"), error));
        QCOMPARE(entries(), QStringList({"Same.20240506070809123.gwz", "Same.20240506070809133.gwz"}));
    }

    // The clock never moves, so each new try gives the name already in use and the save has to
    // give up. The first entry must survive, and the error shows the shortened title,
    // "Movie.2010", not the one passed in. The number of tries is not checked here.
    void tenClashesFail()
    {
        UtilsNzbCompressUncompress::setClock([] { return fixedNow; });
        QString error;
        QVERIFY(UtilsNzbCompressUncompress::saveNzbHistory(nzbPath, QStringLiteral("Movie.2010.mkv"), error));
        QVERIFY(!UtilsNzbCompressUncompress::saveNzbHistory(nzbPath, QStringLiteral("Movie.2010.mkv"),
                                                            error));
        QCOMPARE(error, QStringLiteral("Failed to find a name for NZB history (Movie.2010)"));
        QCOMPARE(entries().size(), 1);
    }

    void saveErrors()
    {
        QString error;
        const QString missing = programDir.filePath(QStringLiteral("missing.nzb"));
        QVERIFY(!UtilsNzbCompressUncompress::saveNzbHistory(missing, QStringLiteral("T"), error));
        // The message carries the full path of the source, and a source that cannot be opened
        // leaves no entry behind.
        QCOMPARE(error, QStringLiteral("Failed to open NZB file %1").arg(missing));
        QCOMPARE(entries(), QStringList());

        // A file where the folder should be.
        QDir(histo).removeRecursively();
        // A plain file at the folder's path makes creating the folder impossible, whatever the
        // user's rights are.
        QVERIFY(writeFile(histo, "x"));
        QVERIFY(!UtilsNzbCompressUncompress::saveNzbHistory(nzbPath, QStringLiteral("T"), error));
        QCOMPARE(error, QStringLiteral("Failed to create folder %1").arg(histo));
        QFile::remove(histo);
    }

    void shortWriteLeavesNothing()
    {
        // A big NZB, and a process file-size limit below its compressed size:
        // the write stops part-way with EFBIG instead of killing the process.
        const QString big = programDir.filePath(QStringLiteral("big.nzb"));
        QByteArray text = nzbText(QStringLiteral("big"), 2000);
        QVERIFY(writeFile(big, text));
        // Guards the test itself: if the text compressed to 4096 bytes or less, the limit would
        // never be reached and the save would succeed.
        QVERIFY(qCompress(text).size() > 4096);
        QVERIFY(QDir().mkpath(histo));

        struct rlimit old;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error
        // that the store can report.
        auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        // Starting from a copy keeps the hard limit as it was. Only the soft limit is lowered, so
        // the process may raise it again afterwards.
        struct rlimit small = old;
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        // The result is kept and checked later, since a failing QVERIFY returns at once and would
        // leave the small limit and the ignored signal in place for the tests that follow.
        const bool saved = UtilsNzbCompressUncompress::saveNzbHistory(big, QStringLiteral("Big"), error);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);

        QVERIFY(!saved);
        QVERIFY2(error.startsWith(QStringLiteral("Failed to write NZB history file ")), qPrintable(error));
        QVERIFY(error.contains(QStringLiteral("Big.")));
        // No entry and no partial file.
        QCOMPARE(entries(), QStringList());
        QCOMPARE(UtilsNzbCompressUncompress::listNzbHistory().size(), 0);
    }

    void loadErrors_data()
    {
        // The placeholder %1 in the expected text is replaced by the entry's path in loadErrors(),
        // which is known only there.
        QTest::addColumn<QByteArray>("content");  // "" with missingFolder: no entry
        QTest::addColumn<bool>("missingFolder");
        QTest::addColumn<QString>("errorStart");
        QTest::newRow("not zlib data") << QByteArray("plain text, not compressed") << false
                                       << "NZB History file %1: data is corrupt";
        // qCompress() of no data gives only the four length bytes, all zero. Loading such an entry
        // must report corrupt data, not return an empty NZB.
        QTest::newRow("entry of an empty NZB")
                << qCompress(QByteArray()) << false << "NZB History file %1: data is corrupt";
        // Twenty bytes keep the 4-byte length and the first 16 bytes of the zlib stream, so the
        // start looks right but the data ends too early.
        QTest::newRow("damaged stream")
                << qCompress(nzbText("x")).left(20) << false << "NZB History file %1: data is corrupt";
        QTest::newRow("no folder, although the file exists")
                << qCompress(nzbText("x")) << true << "No NZB History folder found !";
        QTest::newRow("unreadable entry") << QByteArray() << false << "Failed to open NZB History file %1";
    }
    void loadErrors()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, missingFolder);
        QFETCH(QString, errorStart);
        QVERIFY(QDir().mkpath(histo));
        QString path = QDir(histo).filePath(QStringLiteral("e.20240506070809123.gwz"));
        // This row is known by its tag: its path points to a file that is never created, so
        // opening it fails.
        if (QByteArray(QTest::currentDataTag()) == "unreadable entry")
            path = QDir(histo).filePath(QStringLiteral("absent.gwz"));
        else
            QVERIFY(writeFile(path, content));
        // The file lies outside the history folder and can be read, so the error can come only
        // from the missing folder. It stays in programDir afterwards; names(), which expects no
        // .gwz file there, runs earlier because slots run in the order they are declared.
        if (missingFolder) {
            path = programDir.filePath(QStringLiteral("outside.gwz"));
            QVERIFY(writeFile(path, content));
            QDir(histo).removeRecursively();
        }
        NzbFiles* nzb = nullptr;
        QString error;
        QVERIFY(!UtilsNzbCompressUncompress::loadNzbHistory(path, nzb, error));
        // The pointer must still be null after a failure, so a caller has nothing to delete.
        QVERIFY(!nzb);
        QCOMPARE(error, errorStart.contains(QLatin1String("%1")) ? errorStart.arg(path) : errorStart);
    }

    // The data unpacks without error but is not well-formed XML, as one tag is never closed. The
    // failure therefore comes from a later step than in loadErrors(), and only the presence of an
    // error text is checked, not its wording.
    void loadNotAnNzb()
    {
        QVERIFY(QDir().mkpath(histo));
        const QString path = QDir(histo).filePath(QStringLiteral("x.20240506070809123.gwz"));
        QVERIFY(writeFile(path, qCompress(QByteArray("<nzb><file subject=\"x\"><unclosed></nzb>"))));
        NzbFiles* nzb = nullptr;
        QString error;
        QVERIFY(!UtilsNzbCompressUncompress::loadNzbHistory(path, nzb, error));
        QVERIFY(!nzb);
        QVERIFY(!error.isEmpty());
    }

    // A directory with the right extension and a file with another one must both be left out. The
    // two entries hold just "x" and are still listed, so listing does not depend on their content.
    void listing()
    {
        QVERIFY(QDir().mkpath(histo + QStringLiteral("/folder.gwz")));
        QVERIFY(writeFile(histo + QStringLiteral("/note.txt"), "x"));
        QVERIFY(writeFile(histo + QStringLiteral("/older.20240101000000000.gwz"), "x"));
        QVERIFY(writeFile(histo + QStringLiteral("/newer.20240101000000000.gwz"), "x"));
        QFile older(histo + QStringLiteral("/older.20240101000000000.gwz"));
        QVERIFY(older.open(QIODevice::ReadWrite));
        // Both stamps are the same, so the names say nothing about age; the modification time set
        // here does. setFileTime() needs the file to be open.
        QVERIFY(older.setFileTime(QDateTime::currentDateTime().addDays(-2),
                                  QFileDevice::FileModificationTime));
        older.close();
        QStringList names;
        for (const QFileInfo& info : UtilsNzbCompressUncompress::listNzbHistory())
            names << info.fileName();
        QCOMPARE(names, QStringList({"newer.20240101000000000.gwz", "older.20240101000000000.gwz"}));
    }

    // Newest first; entries of the same moment by name, as the folder's own
    // time order gives them (capitals before small letters, hidden ones too).
    void listingOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("ageSeconds");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("by age") << QStringList{"a.gwz", "b.gwz", "c.gwz"} << QList<int>{30, 10, 20}
                                << QStringList{"b.gwz", "c.gwz", "a.gwz"};
        QTest::newRow("same moment by name")
                << QStringList{"b.gwz", "B.gwz", "a.gwz", ".h.gwz"} << QList<int>{5, 5, 5, 5}
                << QStringList{".h.gwz", "B.gwz", "a.gwz", "b.gwz"};
        // Two pairs of equal age: w and y are one second old and come first, x and z are 100
        // seconds old. Within each pair the name decides.
        QTest::newRow("ties among ages") << QStringList{"z.gwz", "y.gwz", "x.gwz", "w.gwz"}
                                         << QList<int>{100, 1, 100, 1}
                                         << QStringList{"w.gwz", "y.gwz", "x.gwz", "z.gwz"};
    }
    void listingOrder()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<int>, ageSeconds);
        QFETCH(QStringList, expected);
        QVERIFY(QDir().mkpath(histo));
        // The clock is read once for all files, so equal ages give exactly equal times and the
        // order by name is really tested.
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < names.size(); ++i) {
            QFile f(histo + QLatin1Char('/') + names.at(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.setFileTime(now.addSecs(-ageSeconds.at(i)), QFileDevice::FileModificationTime));
        }
        QStringList listed;
        for (const QFileInfo& info : UtilsNzbCompressUncompress::listNzbHistory())
            listed << info.fileName();
        QCOMPARE(listed, expected);
        // The same order the folder's own time sort gives.
        QCOMPARE(listed, QDir(histo).entryList({QStringLiteral("*.gwz")}, QDir::Files | QDir::Hidden, QDir::Time));
    }

    // Each row lists the whole folder after the rename, so it also shows that the other entries
    // were left alone. In all rows but the first nothing may change.
    void rename_data()
    {
        QTest::addColumn<QString>("oldTitle");
        QTest::addColumn<QString>("newTitle");
        QTest::addColumn<QStringList>("after");
        // Saved: "My Show S01E01" (older), "my show s01e01 extra" (newer), "Big.Show".
        QTest::newRow("newest match of any case")
                << "My Show S01E01"
                << "Renamed.Show.mkv"
                << QStringList({"Big.Show.20240101000000000.gwz", "My Show S01E01.20240101000000000.gwz",
                                "Renamed.Show.20240506070809123.gwz"});
        // The old title is looked for as given, not shortened first. "Big.Show" does not contain
        // "Big.Show.S01E01", so no entry matches and all three keep their names.
        QTest::newRow("the saved name lacks the last dot's part")
                << "Big.Show.S01E01"
                << "Other"
                << QStringList({"Big.Show.20240101000000000.gwz", "My Show S01E01.20240101000000000.gwz",
                                "my show s01e01 extra.20240101000000001.gwz"});
        // Only the title part of a name is looked at: the digits of every
        // stamp, or the extension, name no NZB's entry.
        QTest::newRow("title found only in the stamps")
                << "2024"
                << "Other"
                << QStringList({"Big.Show.20240101000000000.gwz", "My Show S01E01.20240101000000000.gwz",
                                "my show s01e01 extra.20240101000000001.gwz"});
        QTest::newRow("title found only in the extension")
                << "GWZ"
                << "Other"
                << QStringList({"Big.Show.20240101000000000.gwz", "My Show S01E01.20240101000000000.gwz",
                                "my show s01e01 extra.20240101000000001.gwz"});
        // "Big.Show" does match an entry here, so it is the empty new title alone that stops the
        // rename.
        QTest::newRow("empty new title")
                << "Big.Show"
                << ""
                << QStringList({"Big.Show.20240101000000000.gwz", "My Show S01E01.20240101000000000.gwz",
                                "my show s01e01 extra.20240101000000001.gwz"});
    }
    void rename()
    {
        QFETCH(QString, oldTitle);
        QFETCH(QString, newTitle);
        QFETCH(QStringList, after);
        QVERIFY(QDir().mkpath(histo));
        const QDateTime base = QDateTime::currentDateTime();
        int age = 3;
        for (const char* name : {"My Show S01E01.20240101000000000.gwz", "Big.Show.20240101000000000.gwz",
                                 "my show s01e01 extra.20240101000000001.gwz"}) {
            QFile f(QDir(histo).filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The age counts down with each file: "My Show S01E01" is three hours old, "Big.Show"
            // two and the "extra" entry one, which makes that last one the newest.
            QVERIFY(f.setFileTime(base.addSecs(-3600 * age--), QFileDevice::FileModificationTime));
        }
        // "Big.Show" is the newest of all but does not match "My Show".
        UtilsNzbCompressUncompress::setClock([] { return fixedNow; });
        // The call returns nothing, so the folder's content is the only sign of what it did.
        UtilsNzbCompressUncompress::renameNzbHistory(oldTitle, newTitle);
        QCOMPARE(entries(), after);
    }
};

// Supplies main() and runs the slots. The class is declared in a .cpp file, so the .moc include
// after this line is needed to bring in its meta-object code.
QTEST_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
