/*
 * Lists, tests and extracts RAR sets through the unrar library, and holds the name, folder and
 * path helpers that this work leans on. The entry points that open an archive first take
 * unrarMutex, then fill a RarCallbackData and open a RarArchive, which wraps the handle in a UTF-8
 * locale scope. They then walk the set header by header, and each header must be followed by a
 * process call before the next is read. The library calls back into listVolumesCallback for
 * passwords and volume changes, and the answers and findings travel through that RarCallbackData.
 * Extraction goes into a marked private folder first and reaches the destination by a move that
 * replaces nothing, after the library lock is released.
 */
#include "postprocess/RarFunctions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <unrar/dll.hpp>

#include "app/AppConfiguration.h"
#include "app/TempFolderMark.h"
#include "platform/SafeRemove.h"
#include "postprocess/NoReplaceMove.h"
#include "postprocess/UnrarArchive.h"

// Held from before an archive is opened until after it is closed, so the calls here into the
// library run one at a time. Long passes wait for it without limit, while the password checks give
// up after a second.
QMutex RarFunctions::unrarMutex;
// Guards the choice and saving of the temporary base folder. It is taken while unrarMutex is held,
// so code needing both must keep that order or risk a deadlock.
QMutex RarFunctions::tempFolderMutex;

namespace {

// The context string is part of the lookup key: with another one, the texts would no longer match
// their entries in the translation catalogue.
QString tr(const char* text)
{
    return QCoreApplication::translate("ThreadStreamUnrar", text);
}

// What the callback needs: the password to hand over (the library asks for it
// through the callback, in wide characters, so no locale gets in the way) and,
// for the listing pass, where to collect the volumes it opens.
struct RarCallbackData
{
    std::wstring password;
    // Null in the passes that do not need the list; the callback then only tracks currentVolume.
    QStringList* volumes = nullptr;
    // Empty as long as no asked-for volume went unanswered, which is how the arrived-files listing
    // tells a missing volume from damage.
    QString missingVolume;  // the next volume the library asked for and did not get
    QString currentVolume;  // the volume the library reads
};

}  // namespace

// Returning 1 lets the library go on and -1 makes it give up the current operation. userData is
// the RarCallbackData given at opening, so that object has to outlive the archive; callers declare
// it first for this reason.
int RarFunctions::listVolumesCallback(unsigned int msg, long userData, long p1, long p2)
{
    auto* data = reinterpret_cast<RarCallbackData*>(userData);
    switch (msg) {
    case UCM_CHANGEVOLUMEW:
        if (p2 == RAR_VOL_ASK) {
            // When this helper reports success the ask counts as answered, and no missing volume
            // is recorded.
            if (UnrarArchive::answerVolumeInAnotherCase(p1, data ? data->currentVolume : QString()))
                return 1;
            if (data && p1)
                data->missingVolume = QString::fromWCharArray(reinterpret_cast<const wchar_t*>(p1));
            return -1;  // a missing volume ends the pass, never a wait
        }
        // Here the library tells of a volume it has opened. The name is kept as the reference for
        // a later ask, and collected in opening order when the caller wants the list.
        if (data && p1) {
            data->currentVolume = QString::fromWCharArray(reinterpret_cast<const wchar_t*>(p1));
            if (data->volumes)
                data->volumes->append(data->currentVolume);
        }
        return 1;
    case UCM_CHANGEVOLUME:
        // The narrow twin of the message above; the wide one already recorded it.
        if (p2 == RAR_VOL_ASK) {
            // The wide name wins when both messages arrive, since the narrow one has been through
            // a character conversion.
            if (data && p1 && data->missingVolume.isEmpty())
                data->missingVolume = QFile::decodeName(reinterpret_cast<const char*>(p1));
            return -1;
        }
        return 1;
    case UCM_NEEDPASSWORDW:
        // An empty password is passed on as well; without callback data there is nothing to answer
        // with, so the request is refused.
        return data ? UnrarArchive::answerPassword(data->password, p1, p2) : -1;
    case UCM_NEEDPASSWORD:
        return -1;  // only reached when the wide answer was refused
    default:
        return 1;
    }
}

namespace {

// One open archive whose names convert as UTF-8 while it is open.
class RarArchive
{
public:
    // Opening can already call back, for instance for the password of encrypted headers, so data
    // must be filled in before this object is made.
    RarArchive(const QString& path, unsigned int mode, RarCallbackData* data)
        : archive(path, mode, &RarFunctions::listVolumesCallback, reinterpret_cast<LPARAM>(data))
    {
        // The library announces changes of volume, not the one it was opened with, so the first
        // has to be entered by hand.
        if (data)
            data->currentVolume = path;
    }

    bool isOpen() const { return archive.isOpen(); }
    unsigned int openResult() const { return archive.openResult(); }
    unsigned int archiveFlags() const { return archive.archiveFlags(); }
    int readHeader(RARHeaderDataEx& header) { return archive.readHeader(header); }
    // Acts on the entry whose header was read last and moves the archive on to the next. Without a
    // destination the library gets null paths, which suits skipping and testing.
    int process(int operation, const QString& destination = QString())
    {
        if (destination.isEmpty())
            return RARProcessFileW(archive.handle(), operation, nullptr, nullptr);
        // The library takes a writable wchar_t pointer, hence a local copy instead of a constant
        // string.
        std::wstring dest = destination.toStdWString();
        return RARProcessFileW(archive.handle(), operation, &dest[0], nullptr);
    }

private:
    RarFunctions::Utf8Scope utf8;  // first in, last out: spans the whole archive
    UnrarArchive archive;
};

QString headerFileName(const RARHeaderDataEx& header)
{
    return QString::fromWCharArray(header.FileNameW);
}

QString headerArcName(const RARHeaderDataEx& header)
{
    return QString::fromWCharArray(header.ArcNameW);
}

bool headerIsDirectory(const RARHeaderDataEx& header)
{
    // The library reports folders with this one bit for every archive format.
    return (header.Flags & RHDF_DIRECTORY) != 0;
}

// The function name stays untranslated in front, followed by the translated middle part and the
// plain number of the library's code.
QString openErrorText(const char* function, unsigned int code)
{
    return QString::fromLatin1(function) + tr(" error code  : ") + QString::number(code);
}

// Runs operation on every entry. False when any entry fails; the texts of the
// failures go to errors, naming the volume when nameVolume is set.
bool processEveryEntry(RarArchive& archive, int operation, bool nameVolume, QStringList& errors)
{
    bool result = true;
    RARHeaderDataEx header;
    int read = ERAR_SUCCESS;
    // A failed entry does not end the walk, so one pass gathers the failures of several entries.
    // The loop stops at the first header that does not read, be it the end or an error.
    while ((read = archive.readHeader(header)) == ERAR_SUCCESS) {
        const int code = archive.process(operation);
        if (code != ERAR_SUCCESS) {
            result = false;
            const QString text = nameVolume ? RarFunctions::errorCodeText(code, headerArcName(header))
                                            : RarFunctions::errorCodeText(code);
            // A code that errorCodeText does not know still fails the pass but adds no line, so
            // success must be read from the return value and not from an empty errors list.
            if (!text.isEmpty())
                errors.append(text);
        }
    }
    // A header that cannot be read is a damaged archive, not its end.
    if (read != ERAR_END_ARCHIVE) {
        result = false;
        const QString text = RarFunctions::errorCodeText(read);
        errors.append(text.isEmpty() ? tr("ERAR_BAD_ARCHIVE") : text);
    }
    return result;
}

// The first volume of a new-style set: name.part1.rar, .part01.rar, ...
bool isNewStyleFirst(const QString& name)
{
    // Leading zeros are allowed before the 1 and nothing after it: part1, part01 and part001
    // match, part10 and part11 do not.
    static const QRegularExpression first(QStringLiteral("^.+\\.part0*1\\.rar$"),
                                          QRegularExpression::CaseInsensitiveOption);
    return first.match(name).hasMatch();
}

// A later volume of a new-style set (name.part2.rar). Any other name
// holding ".part" (The.Partisan.rar, show.part.rar) is an old-style set's
// first volume or a lone archive.
bool isNumberedPart(const QString& name)
{
    static const QRegularExpression numbered(QStringLiteral("\\.part\\d+\\.rar$"),
                                             QRegularExpression::CaseInsensitiveOption);
    return numbered.match(name).hasMatch();
}

}  // namespace

QStringList RarFunctions::findFirstVolumes(const QString& folder)
{
    QStringList result;
    QDir dir(folder);
    // An empty name would make QDir stand for the current directory, so it is turned away before
    // anything is listed.
    if (folder.isEmpty() || !dir.exists())
        return result;

    const QDir::Filters filters = QDir::Files | QDir::NoDotAndDotDot;
    dir.setNameFilters(QStringList() << QStringLiteral("*.rar"));
    const QFileInfoList rars = dir.entryInfoList(filters, QDir::Name);

    for (const QFileInfo& info : rars) {
        if (isNewStyleFirst(info.fileName()))
            result.append(info.absoluteFilePath());
    }
    // A first part such as a.part1.rar is a numbered part too, so this second pass cannot add it
    // again.
    for (const QFileInfo& info : rars) {
        if (!isNumberedPart(info.fileName()))
            result.append(info.absoluteFilePath());
    }

    dir.setNameFilters(QStringList() << QStringLiteral("*.001"));
    const QFileInfoList splits = dir.entryInfoList(filters, QDir::Name);
    for (const QFileInfo& info : splits) {
        // The ending .001 is shared by other kinds of split files, so the content decides. A file
        // that cannot be opened is left out.
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A file shorter than four bytes gives a shorter string, which then compares as unequal.
        const QByteArray head = file.read(4);
        file.close();
        if (QString::fromLatin1(head).toUpper() == QLatin1String("RAR!"))
            result.append(info.absoluteFilePath());
    }
    return result;
}

// Applies the rules of findFirstVolumes to a single path. A .rar is judged by its name alone and
// need not exist, while a .001 has to be readable.
bool RarFunctions::isFirstVolume(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // Name filters match without regard to case, as the folder listing does.
    if (name.endsWith(QLatin1String(".rar"), Qt::CaseInsensitive)) {
        return isNewStyleFirst(name) || !isNumberedPart(name);
    }
    if (!name.endsWith(QLatin1String(".001")))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return QString::fromLatin1(file.read(4)).toUpper() == QLatin1String("RAR!");
}

// Works on the name alone, without looking at the disk, so the returned file may not exist.
// show.r05 gives show.rar, show.R05 gives show.RAR, show.017 gives show.001, and a name of no
// known pattern gives an empty string.
QString RarFunctions::firstVolumeOf(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    static const QRegularExpression newStyle(QStringLiteral("^(.+\\.part)(\\d+)(\\.rar)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression oldStyle(QStringLiteral("^(.+)\\.(rar|r\\d\\d)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression numbered(QStringLiteral("^(.+)\\.\\d{3}$"));
    QString first;
    // The new style has to be tried first: show.part02.rar also fits the old-style pattern, which
    // would name it as its own first volume.
    QRegularExpressionMatch m = newStyle.match(name);
    if (m.hasMatch()) {
        // Keeps the width of the number: "07" has two digits, so "1" is padded to "01" and
        // show.part07.rar leads to show.part01.rar.
        first = m.captured(1) + QStringLiteral("1").rightJustified(m.captured(2).size(), QLatin1Char('0')) +
                m.captured(3);
    } else if ((m = oldStyle.match(name)).hasMatch()) {
        // A .rar of any case is its set's first volume; a later one's
        // first takes the case of its "r".
        const bool upper = m.captured(2).at(0) == QLatin1Char('R');
        if (m.captured(2).compare(QLatin1String("rar"), Qt::CaseInsensitive) == 0)
            first = name;
        else
            first = m.captured(1) + (upper ? QStringLiteral(".RAR") : QStringLiteral(".rar"));
    } else if ((m = numbered.match(name)).hasMatch()) {
        first = m.captured(1) + QStringLiteral(".001");
    } else {
        return QString();
    }
    return info.absolutePath() + QLatin1Char('/') + first;
}

bool RarFunctions::listArchivesFromFirstVolume(const QString& firstVolume, const QString& password,
                                               QStringList& volumes, QStringList& errors)
{
    QMutexLocker locker(&unrarMutex);
    volumes.clear();
    errors.clear();
    // The first volume is listed even when it cannot be opened, so the caller gets at least one
    // name back.
    volumes.append(firstVolume);

    QStringList collected;
    RarCallbackData data;
    data.password = password.toStdWString();
    data.volumes = &collected;

    RarArchive archive(firstVolume, RAR_OM_EXTRACT, &data);
    if (!archive.isOpen()) {
        errors.append(openErrorText("listArchivesFromFirstVolume", archive.openResult()));
        return false;
    }

    // Skipping an entry that continues in another volume makes the library open that volume, and
    // the callback adds its name to collected.
    const bool result = processEveryEntry(archive, RAR_SKIP, false, errors);
    // Opening order is kept and repeats are dropped, including a second mention of the first
    // volume. After a failed pass the volumes reached until then are still listed.
    for (const QString& volume : qAsConst(collected)) {
        if (!volumes.contains(volume))
            volumes.append(volume);
    }
    return result;
}

namespace {

// Whether the set at volume needs a password; the caller holds unrarMutex.
bool setNeedsPassword(const QString& volume, QString& errorText, bool* failed)
{
    *failed = false;
    // The answer has three forms: true for a password needed, false with failed clear for none
    // found, and false with failed set when the set could not be opened, with the reason in
    // errorText.
    RarCallbackData data;  // no password: any request for one is refused
    RarArchive archive(volume, RAR_OM_LIST, &data);
    if (!archive.isOpen()) {
        // Encrypted names cannot even be listed without the password.
        if (archive.openResult() == ERAR_MISSING_PASSWORD || archive.openResult() == ERAR_BAD_PASSWORD)
            return true;
        errorText = openErrorText("isArchiveNeedsPassword", archive.openResult());
        *failed = true;
        return false;
    }
    if (archive.archiveFlags() & ROADF_ENCHEADERS)
        return true;
    RARHeaderDataEx header;
    // The first encrypted entry settles the answer. The walk also ends at any header that does not
    // read, which gives false without setting failed.
    while (archive.readHeader(header) == ERAR_SUCCESS) {
        // The library expects the entry to be processed before the next header is read; header is
        // our own copy, so its flags can still be tested afterwards.
        archive.process(RAR_SKIP);
        if (header.Flags & RHDF_ENCRYPTED)
            return true;
    }
    return false;
}

}  // namespace

bool RarFunctions::isArchiveNeedsPassword(const QString& folder, QString& errorText)
{
    // Waits one second at most. When a long pass holds the library the answer is false and
    // errorText is left as the caller passed it, so false does not prove that no password is
    // needed.
    if (!unrarMutex.tryLock(1000))
        return false;
    // Releases the lock on each return below. A plain QMutexLocker would lock a second time after
    // tryLock and block for good.
    struct Unlocker
    {
        ~Unlocker() { RarFunctions::unrarMutex.unlock(); }
    } unlocker;

    const QStringList firstVolumes = findFirstVolumes(folder);
    errorText.clear();
    // The first set needing a password ends the search with true; a set that fails to open ends it
    // too, with errorText set, so the sets after it are not examined.
    for (const QString& volume : firstVolumes) {
        bool failed = false;
        if (setNeedsPassword(volume, errorText, &failed))
            return true;
        if (failed)
            return false;
    }
    return false;
}

bool RarFunctions::isSetNeedsPassword(const QString& firstVolume, QString& errorText)
{
    if (!unrarMutex.tryLock(1000))
        return false;
    struct Unlocker
    {
        ~Unlocker() { RarFunctions::unrarMutex.unlock(); }
    } unlocker;
    errorText.clear();
    bool failed = false;
    // failed is not passed on; a caller tells a set that did not open from one without a password
    // by errorText.
    return setNeedsPassword(firstVolume, errorText, &failed);
}

bool RarFunctions::listFilesFromArchive(const QString& archivePath, const QString& password,
                                        QStringList& files, QStringList* unsafeEntries)
{
    // A partial listing counts as false here, though files already holds the names found.
    return listArrivedFilesFromArchive(archivePath, password, files, unsafeEntries) == Listing::Complete;
}

RarFunctions::Listing RarFunctions::listArrivedFilesFromArchive(const QString& archivePath,
                                                                const QString& password, QStringList& files,
                                                                QStringList* unsafeEntries)
{
    QMutexLocker locker(&unrarMutex);
    files.clear();
    if (unsafeEntries)
        unsafeEntries->clear();

    RarCallbackData data;
    data.password = password.toStdWString();
    RarArchive archive(archivePath, RAR_OM_LIST, &data);
    if (!archive.isOpen())
        return Listing::Failed;

    bool result = true;
    RARHeaderDataEx header;
    int read = ERAR_SUCCESS;
    while ((read = archive.readHeader(header)) == ERAR_SUCCESS) {
        const int code = archive.process(RAR_SKIP);
        // The entry is recorded before its skip result is looked at, because its header was read
        // in full. A file that runs on into a volume not there yet is thus still listed.
        const QString name = headerFileName(header);
        // An unsafe entry goes to its own list and stays out of files. Folders are dropped, and a
        // repeated name is listed once.
        if (!unsafeEntryReason(name, UnrarArchive::isLink(header)).isEmpty()) {
            if (unsafeEntries && !unsafeEntries->contains(name))
                unsafeEntries->append(name);
        } else if (!headerIsDirectory(header) && !files.contains(name)) {
            files.append(name);
        }
        if (code == ERAR_SUCCESS)
            continue;
        // The break leaves read at ERAR_SUCCESS. If the recorded volume does exist on disk after
        // all, the result is therefore Failed and not Partial.
        if (!data.missingVolume.isEmpty())
            break;  // the walk cannot go on past a volume it did not get
        result = false;
    }
    // A real failure outranks a missing volume: one entry that failed earlier makes the whole
    // listing Failed, even if the walk later stopped for want of a volume.
    if (!result)
        return Listing::Failed;
    // A file that goes on in a volume not downloaded yet (met while skipping
    // it, or while reading the next header): what came before it, and its
    // own name, are all this listing can tell.
    if (!data.missingVolume.isEmpty() && !QFileInfo::exists(data.missingVolume))
        return Listing::Partial;
    // A header that cannot be read is a damaged archive, not its end.
    return read == ERAR_END_ARCHIVE ? Listing::Complete : Listing::Failed;
}

bool RarFunctions::testArchivesFromFirstVolume(const QString& firstVolume, const QString& password,
                                               QStringList& errors)
{
    QMutexLocker locker(&unrarMutex);
    errors.clear();
    RarCallbackData data;
    data.password = password.toStdWString();
    RarArchive archive(firstVolume, RAR_OM_EXTRACT, &data);
    if (!archive.isOpen()) {
        errors.append(openErrorText("testArchivesFromFirstVolume", archive.openResult()));
        return false;
    }
    // RAR_TEST unpacks and checks each entry without writing files. The volume is named in the
    // texts, so that the user can tell which file is damaged.
    return processEveryEntry(archive, RAR_TEST, true, errors);
}

bool RarFunctions::extractArchivesFromVolume(const QString& firstVolume, const QString& password,
                                             const QString& destination, QStringList& errors)
{
    QString tempFolder;
    bool result = true;
    {
        // This block ends before the move, which closes the archive and lets other users of the
        // library in while files are being placed.
        QMutexLocker locker(&unrarMutex);
        errors.clear();
        RarCallbackData data;
        data.password = password.toStdWString();
        RarArchive archive(firstVolume, RAR_OM_EXTRACT, &data);
        if (!archive.isOpen()) {
            errors.append(openErrorText("extractArchivesFromVolume", archive.openResult()));
            return false;
        }

        {
            // The base is read, created and saved under one lock, so that two threads finding it
            // empty cannot both set it.
            QMutexLocker tempLocker(&tempFolderMutex);
            AppConfiguration* config = AppConfiguration::getInstance();
            QString base = config->getTempExtractPreview();
            if (base.isEmpty()) {
                // A private per-user base, never the shared temporary folder.
                base = config->getPrivateTemporaryBase();
                if (QDir().mkpath(base))
                    QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner);
                // Saved so that later runs find the base filled in and skip this branch; the
                // owner-only permissions are set just this once.
                config->setTempExtractPreview(base);
                config->saveConfiguration();
            }
            QString tried;
            tempFolder = createNumberedFolder(base, QStringLiteral("Extract"), &tried);
            // Leaving here needs no clean-up: no folder was made, and the destructors close the
            // archive and release both locks.
            if (tempFolder.isEmpty()) {
                errors.append(tr("Failed to create temporary path : %1").arg(tried));
                return false;
            }
        }

        RARHeaderDataEx header;
        while (archive.readHeader(header) == ERAR_SUCCESS) {
            const QString name = headerFileName(header);
            // A skipped unsafe entry is noted in errors but leaves result true, so errors can hold
            // lines after a successful extraction.
            const QString unsafe = unsafeEntryReason(name, UnrarArchive::isLink(header));
            if (!unsafe.isEmpty()) {
                // The skip is still needed, as it takes the library past this entry to the next
                // header.
                archive.process(RAR_SKIP);
                errors.append(tr("Skipped unsafe entry %1 (%2)").arg(name, unsafe));
                continue;
            }
            // The walk goes on after a failure to gather further texts, but a single failed entry
            // keeps the whole set from being moved to the destination.
            const int code = archive.process(RAR_EXTRACT, tempFolder);
            if (code != ERAR_SUCCESS) {
                result = false;
                const QString text = errorCodeText(code, headerArcName(header));
                if (!text.isEmpty())
                    errors.append(text);
            }
        }
    }

    // Into the destination without replacing anything already there.
    if (result) {
        QStringList placed;
        QDir().mkpath(destination);  // a failure shows in the move's text
        result = NoReplaceMove::moveIn(tempFolder, QDir(destination).absolutePath(), placed, errors);
    }
    // Runs after success and failure alike. The mark is lifted only once the folder is gone, so a
    // folder that could not be removed can still be recognised by the start-up clean-up.
    if (SafeRemove::removeTree(tempFolder))
        TempFolderMark::unmark(tempFolder);
    return result;
}

// Takes the lowest free number: with Extract0 and Extract1 present, the result is Extract2. An
// empty string means failure, and the caller owns the folder it gets.
QString RarFunctions::createNumberedFolder(const QString& base, const QString& prefix, QString* triedPath)
{
    if (!QDir().mkpath(base))
        return QString();
    for (quint64 n = 0;; ++n) {
        const QString path =
                QFileInfo(base + QLatin1Char('/') + prefix + QString::number(n)).absoluteFilePath();
        // Set before the attempt, so that after a failure it names the path that could not be
        // made. It stays untouched when base itself cannot be created.
        if (triedPath)
            *triedPath = path;
        // mkdir, not mkpath: a name taken meanwhile, or a dangling link, is never used.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
            // Only a taken name moves on to the next number. Any other error, such as a missing
            // permission, would repeat for each number and keep the loop running.
            if (errno == EEXIST)
                continue;
            return QString();
        }
        // The marker lets the start-up clean-up tell it from a user's folder.
        if (!TempFolderMark::mark(path)) {
            ::rmdir(QFile::encodeName(path).constData());
            // An unmarked folder is removed again, because the clean-up could not tell it from one
            // of the user's.
            return QString();
        }
        return path;
    }
}

// Does nothing when the codeset is already UTF-8. Otherwise uselocale switches the calling thread
// only, so the scope must end on the thread that began it.
RarFunctions::Utf8Scope::Utf8Scope()
{
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0))
        return;
    // Only the character category is asked for. If the system has no C.UTF-8 the scope stays
    // inactive and names convert as before.
    locale_t wanted = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (wanted == static_cast<locale_t>(0))
        return;
    utf8 = wanted;
    previous = uselocale(wanted);
}

RarFunctions::Utf8Scope::~Utf8Scope()
{
    // A null utf8 means the constructor switched nothing, so there is nothing to put back.
    if (!utf8)
        return;
    // The old locale goes back first, since freeing a locale still in use by the thread is
    // undefined.
    uselocale(static_cast<locale_t>(previous));
    freelocale(static_cast<locale_t>(utf8));
}

// Returns an empty string for codes without a text; callers test for that before adding a line.
QString RarFunctions::errorCodeText(int code)
{
    switch (code) {
    case ERAR_NO_MEMORY:
        return tr("ERAR_NO_MEMORY");
    case ERAR_BAD_DATA:
        return tr("ERAR_BAD_DATA");
    case ERAR_BAD_ARCHIVE:
        return tr("ERAR_BAD_ARCHIVE");
    case ERAR_UNKNOWN_FORMAT:
        return tr("ERAR_UNKNOWN_FORMAT");
    case ERAR_EOPEN:
        return tr("ERAR_EOPEN");
    case ERAR_ECREATE:
        return tr("ERAR_ECREATE");
    case ERAR_ECLOSE:
        return tr("ERAR_ECLOSE");
    case ERAR_EREAD:
        return tr("ERAR_EREAD");
    case ERAR_EWRITE:
        return tr("ERAR_EWRITE");
    case ERAR_SMALL_BUF:
        return tr("ERAR_SMALL_BUF");
    case ERAR_UNKNOWN:
        return tr("ERAR_UNKNOWN");
    case ERAR_MISSING_PASSWORD:
        return tr("ERAR_MISSING_PASSWORD");
    default:
        return QString();
    }
}

// Same codes as the overload above, with the volume's name filled in at %1. The two lists have to
// be kept in step, or a failure would have a text in one pass and none in another.
QString RarFunctions::errorCodeText(int code, const QString& archiveName)
{
    switch (code) {
    case ERAR_NO_MEMORY:
        return tr("ERAR_NO_MEMORY %1").arg(archiveName);
    case ERAR_BAD_DATA:
        return tr("ERAR_BAD_DATA %1").arg(archiveName);
    case ERAR_BAD_ARCHIVE:
        return tr("ERAR_BAD_ARCHIVE %1").arg(archiveName);
    case ERAR_UNKNOWN_FORMAT:
        return tr("ERAR_UNKNOWN_FORMAT %1").arg(archiveName);
    case ERAR_EOPEN:
        return tr("ERAR_EOPEN %1").arg(archiveName);
    case ERAR_ECREATE:
        return tr("ERAR_ECREATE %1").arg(archiveName);
    case ERAR_ECLOSE:
        return tr("ERAR_ECLOSE %1").arg(archiveName);
    case ERAR_EREAD:
        return tr("ERAR_EREAD %1").arg(archiveName);
    case ERAR_EWRITE:
        return tr("ERAR_EWRITE %1").arg(archiveName);
    case ERAR_SMALL_BUF:
        return tr("ERAR_SMALL_BUF %1").arg(archiveName);
    case ERAR_UNKNOWN:
        return tr("ERAR_UNKNOWN %1").arg(archiveName);
    case ERAR_MISSING_PASSWORD:
        return tr("ERAR_MISSING_PASSWORD %1").arg(archiveName);
    default:
        return QString();
    }
}

// An empty result means the entry may be extracted; otherwise the text says why not and is shown
// to the user. The name is only inspected, not looked up on disk.
QString RarFunctions::unsafeEntryReason(const QString& name, bool isLink)
{
    if (isLink)
        return tr("link");
    if (name.isEmpty())
        return tr("empty name");
    // Both kinds of slash count, whatever the platform. The colon test catches drive letters such
    // as C:, and with them any name whose second character is a colon.
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        (name.size() >= 2 && name.at(1) == QLatin1Char(':')))
        return tr("absolute path");
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    for (const QString& part : parts) {
        // Only a whole part counts: "a/..\b" splits into "a", ".." and "b" and is refused, while
        // "notes..txt" passes.
        if (part == QLatin1String(".."))
            return tr("parent folder in path");
    }
    return QString();
}

// Creates the missing folders between base and path, one level at a time; for /d and /d/a/b these
// are /d/a and then /d/a/b. base must exist already.
bool RarFunctions::makeFoldersBelow(const QString& base, const QString& path)
{
    if (path == base)
        return QFileInfo(base).isDir();
    // The added slash keeps /data2 from passing as a folder below /data.
    if (base.isEmpty() || !path.startsWith(base + QLatin1Char('/')))
        return false;
    QString at = base;
    const QStringList parts = path.mid(base.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        at += QLatin1Char('/') + part;
        // Without base the first one fails (ENOENT): nothing above is made.
        if (::mkdir(QFile::encodeName(at).constData(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    // A name already taken was accepted in the loop even if it belongs to a file, so only this
    // check proves that path is a folder.
    return QFileInfo(path).isDir();
}

// Tells whether writing target would end up below canonicalDestination once links in its folders
// are followed. canonicalDestination must be resolved already, as it is compared as text.
bool RarFunctions::landsInside(const QString& canonicalDestination, const QString& target)
{
    QFileInfo info(target);
    // A link at the target itself is refused wherever it points.
    if (info.isSymLink())
        return false;
    QString path = info.absolutePath();
    // Climbs to the nearest folder that exists. For /d/a/b/f with only /d present it goes from
    // /d/a/b over /d/a to /d. A dangling link also stops the climb, so that it is not mistaken for
    // a name still free.
    for (;;) {
        const QFileInfo step(path);
        if (step.exists() || step.isSymLink())
            break;
        const QString parent = step.absolutePath();
        // The root is its own parent, so this ends the climb there.
        if (parent == path)
            return false;
        path = parent;
    }
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // A dangling link has no canonical path and is refused here.
    if (resolved.isEmpty())
        return false;
    // The slash keeps /data2 from matching /data. It is not added when already present, since "/"
    // would become "//" and match nothing.
    return resolved == canonicalDestination ||
           resolved.startsWith(canonicalDestination.endsWith(QLatin1Char('/'))
                                       ? canonicalDestination
                                       : canonicalDestination + QLatin1Char('/'));
}
