#pragma once

// Why the window is being closed, and the settings that decide it.
struct CloseRequest
{
    bool fromMenu = false;               // closeRequestedFromMenu: the user chose to quit
    bool bySchedule = false;             // closeRequestedBySchedule: unattended, never cleared
    bool bySignal = false;               // SIGTERM, SIGINT or SIGHUP: the session is ending
    bool minimizeOnCloseButton = false;  // MinimizeApplicationWhenCloseButtonClicked
    bool promptBeforeExiting = false;    // AutoPromptBeforeExiting
};

// What the decision asks of the window on the way.
class CloseHost
{
public:
    virtual ~CloseHost() = default;
    // Shows a hidden window, restores a minimised one, raises it.
    virtual void bringToFront() = 0;
    // "Do you really want to exit Gravelwick+ ?", Yes and No, No the default.
    virtual bool confirmExit() = 0;
    // A clean-up thread runs, or its end is not processed by the downloads
    // panel yet.
    virtual bool cleaningPending() = 0;
    // "Please wait while the Cleaning Process is running."
    virtual void showCleaningWait() = 0;
};

// Whether a close of the main window goes ahead.
class CloseDecision
{
public:
    enum Verdict {
        Proceed,     // accept the event and run the stop-and-save steps
        HideToTray,  // ignore the event and hide the window; nothing is saved
        Refuse       // ignore the event and clear closeRequestedFromMenu
    };

    static Verdict decide(const CloseRequest& request, CloseHost& host);
};
