#ifndef SAFENAMES_H
#define SAFENAMES_H

#include <QString>

// Turning names taken from outside (NZB subjects and titles, article
// headers, archive entries) into path components that cannot leave the
// folder they are meant for.
class SafeNames
{
public:
    // Removes backslash, slash, colon, asterisk, question mark, double quote,
    // less-than, greater-than, vertical bar and at sign, then trims.
    static QString cleanFileName(const QString& name);

    // cleanFileName, with control characters removed as well; an empty text
    // when what is left is "", "." or "..".
    static QString safeComponent(const QString& name);

    // True for a single, usable path component.
    static bool isSafeComponent(const QString& name);

    // True when path, once made absolute and cleaned, lies strictly inside
    // folder (also made absolute and cleaned).
    static bool isInside(const QString& folder, const QString& path);

    // folder + "/" + the safe component of name, checked to lie inside
    // folder; an empty text when the name is refused.
    static QString childPath(const QString& folder, const QString& name);

private:
    SafeNames() = delete;
};

#endif // SAFENAMES_H
