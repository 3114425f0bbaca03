#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>

#include "downloads/FreeSpaceGuard.h"

// The free-space guard's looks at drives and folders, taken on threads of
// their own so that a hung or slow mount never holds the window: the window
// asks, and acts on the latest answers. A path whose look is still out is not
// asked again, so a hung mount holds one thread, never more.
class FreeSpaceQueries : public QObject
{
    Q_OBJECT
public:
    explicit FreeSpaceQueries(FreeSpaceGuard::SpaceQuery query, QObject* parent = nullptr);
    // Waits a short while for the looks still out; one held by a hung mount
    // is left to end on its own.
    ~FreeSpaceQueries() override;

    // Starts a look at path unless one is still out.
    void ask(const QString& path, bool folder);
    // The last answer for path; not known before the first.
    FreeSpaceGuard::Measure latest(const QString& path, bool folder) const;
    bool isAskingAny() const { return !out.isEmpty(); }

signals:
    // Answers came in; latest() has them.
    void answered();

private:
    struct Shared;
    static QString keyOf(const QString& path, bool folder);
    static void lookAfterLooks(const std::shared_ptr<Shared>& state);
    static bool wakeOne(const std::shared_ptr<Shared>& state);
    bool rescueHeldLocked();
    void startRound();
    void takeArrived();

    FreeSpaceGuard::SpaceQuery query;
    std::shared_ptr<Shared> shared;
    QHash<QString, FreeSpaceGuard::Measure> answers;
    QSet<QString> out;
    QTimer heldCheck;
    bool wakeQueued = false;
};
