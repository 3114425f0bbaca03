#pragma once

#include <QString>
#include <QStringList>

// What the command line and the messages of later starts ask of the window.
class CommandLineHost
{
public:
    virtual ~CommandLineHost() = default;
    // addNzbFile(path, true, title, QString(), false): brought to the front,
    // default destination, not silent.
    virtual void addNzbFile(const QString& path, const QString& title) = 0;
    // The servers-file import with its dialogs and boxes (which obey the
    // flags). False when it ended with a read error or nothing selected.
    virtual bool importServersFile(const QString& path, int flags) = 0;
    // A critical box titled "Gravelwick+" with one OK button.
    virtual void showCritical(const QString& text) = 0;
    virtual void registerNzbFileAssociation() = 0;
    virtual void bringToFront() = 0;
    virtual bool hasConfiguredServers() = 0;
    virtual void showServerWizard() = 0;
};

// What is done with each argument of the program's own command line and
// with each text a later start hands over.
class CommandLineHandler
{
public:
    // Arguments after the program name.
    static void processCommandLine(const QStringList& arguments, CommandLineHost& host);

    // False when the message was ignored as malformed.
    static bool handleMessage(const QString& message, CommandLineHost& host);

    // A later start sends the empty text, or three digits holding known
    // option bits followed by nothing or by an absolute path without line
    // breaks or NUL. Anything else did not come from this program.
    static bool isWellFormedMessage(const QString& message);
};
