#pragma once

#include <QString>

#include <functional>

// Turns a password of the previous version's servers file back into clear
// text with our helper program: the stored form goes to its standard input
// (never onto a command line other users can read), the clear password comes
// back on its standard output. The helper is bounded by a time-out, past
// which it is killed; nothing waits for it.
class OldPasswordConverter
{
public:
    // ok false with the reason in error when the helper is missing, does
    // not end in time, crashes or exits with a non-zero status.
    using Done = std::function<void(bool ok, const QString& clear, const QString& error)>;

    // The helper next to the program.
    OldPasswordConverter();
    OldPasswordConverter(const QString& program, int timeoutMs);

    static QString defaultProgram();
    static const int kDefaultTimeoutMs = 10000;

    QString program() const { return m_program; }
    int timeoutMs() const { return m_timeoutMs; }

    // Starts the helper and returns; done runs once, on the calling thread's
    // event loop, with the outcome.
    void convert(const QString& stored, const Done& done) const;

private:
    QString m_program;
    int m_timeoutMs;
};
