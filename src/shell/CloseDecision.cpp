#include "CloseDecision.h"

CloseDecision::Verdict CloseDecision::decide(const CloseRequest& request, CloseHost& host)
{
    // The session is ending and will not wait: no question, no tray, and a
    // running clean-up is stopped with the other workers instead of
    // refusing, or the queue would be lost to the kill that follows.
    if (request.bySignal)
        return Proceed;

    if (!request.bySchedule) {
        if (request.fromMenu) {
            host.bringToFront();
        } else if (request.minimizeOnCloseButton) {
            return HideToTray;
        }
        if (request.promptBeforeExiting && !host.confirmExit())
            return Refuse;
    }

    if (host.cleaningPending()) {
        host.showCleaningWait();
        return Refuse;
    }
    return Proceed;
}
