#include "QsLog/DebugOutputDestination.h"

#include <cstdio>

namespace QsLogging {

void DebugOutputDestination::output(const QString& message)
{
    const QByteArray line = message.toLocal8Bit() + '\n';
    // fwrite, not fputs: a message may hold a NUL character.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

}  // namespace QsLogging
