#include "platform/TerminationSignals.h"

#include <QMetaMethod>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end is read by the handler: a plain int set before the handlers
// are installed and cleared only after they are removed.
volatile sig_atomic_t writeEnd = -1;
int readEnd = -1;
std::atomic<bool> taken{false};
// Set by the first install (early or by the object), cleared by the
// object's destructor; only the main thread touches it.
bool handlersInstalled = false;
struct sigaction previous[sizeof(kSignals) / sizeof(kSignals[0])];

extern "C" void onTerminationSignal(int number)
{
    // Only async-signal-safe calls here: keep errno for the code we
    // interrupted, and drop the byte when the pipe is full (a close is
    // already on its way then).
    const int savedErrno = errno;
    const int fd = writeEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        const ssize_t ignored = ::write(fd, &byte, 1);
        (void)ignored;
    }
    errno = savedErrno;
}

bool installHandlers(QString* errorText)
{
    if (handlersInstalled)
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (errorText)
            *errorText = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume: Qt's own loops do not expect EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
        ::sigaction(kSignals[i], &action, &previous[i]);
    handlersInstalled = true;
    return true;
}

}  // namespace

bool TerminationSignals::installEarly(QString* errorText)
{
    return installHandlers(errorText);
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (taken.exchange(true)) {
        error = QStringLiteral("termination signals are already handled in this process");
        return;
    }
    if (!installHandlers(&error)) {
        taken = false;
        return;
    }
    // Bytes already in the pipe (a signal before this object) make the
    // notifier fire at once in the first loop.
    notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    installed = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!installed)
        return;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    const int fd = writeEnd;
    writeEnd = -1;
    ::close(fd);
    delete notifier;
    notifier = nullptr;
    ::close(readEnd);
    readEnd = -1;
    handlersInstalled = false;
    taken = false;
}

void TerminationSignals::readPipe()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(readEnd, bytes, sizeof(bytes));
        if (n <= 0)
            break;
        const bool heard = isSignalConnected(QMetaMethod::fromSignal(&TerminationSignals::terminationRequested));
        for (ssize_t i = 0; i < n; ++i) {
            if (heard)
                emit terminationRequested(bytes[i]);
            else
                unheard << bytes[i];
        }
    }
}

void TerminationSignals::connectNotify(const QMetaMethod& signal)
{
    QObject::connectNotify(signal);
    if (signal != QMetaMethod::fromSignal(&TerminationSignals::terminationRequested) || unheard.isEmpty())
        return;
    // Later: the connecting code finishes its set-up first.
    QMetaObject::invokeMethod(this, &TerminationSignals::deliverUnheard, Qt::QueuedConnection);
}

void TerminationSignals::deliverUnheard()
{
    const QList<int> numbers = unheard;
    unheard.clear();
    for (int number : numbers)
        emit terminationRequested(number);
}
