#pragma once

#include <QIODevice>
#include <QString>

class QFile;

// Turning names taken from outside (NZB subjects and titles, article
// headers, archive entries) into path components that cannot leave the
// folder they are meant for.
class SafeNames
{
public:
    // The text between the first and the last double quote of a subject or
    // title; false (part untouched) when it holds fewer than two.
    static bool quotedPart(const QString& text, QString* part);

    // The name a subject gives its file: the quoted part, else the whole subject.
    static QString subjectName(const QString& subject);

    // Removes backslash, slash, colon, asterisk, question mark, double quote,
    // less-than, greater-than, vertical bar, at sign and control characters,
    // then trims. Every name made here loses this one set.
    static QString cleanFileName(const QString& name);

    // The first count units of text, one fewer when the cut would split a
    // four-byte letter (an emoji): a lone half is no letter, and no file
    // name, folder or record holds it.
    static QString leftWhole(const QString& text, int count);

    // cleanFileName; an empty text when what is left is "" or dots alone
    // ("." and ".." among them).
    static QString safeComponent(const QString& name);

    // For a name that may carry a path (a header's or a decoder's): the text
    // after its last slash or backslash, made a safe component.
    static QString safeFileName(const QString& name);

    // True for a single, usable path component.
    static bool isSafeComponent(const QString& name);

    // True when path, once made absolute and cleaned, lies strictly inside
    // folder (also made absolute and cleaned).
    static bool isInside(const QString& folder, const QString& path);

    // folder + "/" + the safe component of name, checked to lie inside
    // folder; an empty text when the name is refused.
    static QString childPath(const QString& folder, const QString& name);

    // Opens the file name (a single safe component) inside folder, creating
    // it when missing, without following a symbolic link at that name: the
    // folder is opened first and the file relative to it with O_NOFOLLOW, so
    // nothing can swap a link in between a check and the open. Only regular
    // files are accepted. mode is ReadWrite (never truncates) or WriteOnly
    // with Truncate or Append. On failure errorText says why.
    static bool openInFolder(QFile& file, const QString& folder, const QString& name,
                             QIODevice::OpenMode mode, QString* errorText);

    // A name of our own for a posted file whose names are all unusable:
    // "<title> (file <number>)", or "file <number>" when the title gives nothing.
    static QString numberedName(const QString& title, int number);

private:
    SafeNames() = delete;
};
