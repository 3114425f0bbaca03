#pragma once

namespace QsLogging {

// Levels are kept as plain ints by the logger and the configuration file;
// OffLevel only makes sense as the logger's own level.
enum Level {
    TraceLevel = 0,
    DebugLevel = 1,
    InfoLevel = 2,
    WarnLevel = 3,
    ErrorLevel = 4,
    FatalLevel = 5,
    OffLevel = 6
};

}  // namespace QsLogging
