#pragma once

#include <QString>

// The free-space guard's rule at the moment an output file sets its full
// size aside: the room left above the configured minimum on the folder's
// file system must take it, else nothing is created and the downloads
// pause as the guard pauses them. A guard that only polls lets several
// such reservations land between two of its looks.
class ReservationGuard
{
public:
    enum class Folder { Cache, Download, Program };

    // The guard's pause message for a folder short of space.
    static QString shortageMessage(Folder kind, const QString& folder, quint32 minimumMiB);

    // Whether neededBytes more fit in freeBytes with minimumMiB left over.
    static bool fits(quint64 freeBytes, qint64 neededBytes, quint32 minimumMiB);

    // For a file of folder about to set aside neededBytes more: true when
    // they fit above the configured minimum (or the space cannot be read:
    // the write itself still tells a full disk); else false with the
    // guard's message for that folder in *message.
    static bool roomFor(const QString& folder, qint64 neededBytes, QString* message);

    // The guard's message inside an error text (a refused reservation
    // passed up with its context), or an empty text.
    static QString refusalIn(const QString& text);

private:
    ReservationGuard() = delete;
};
