#pragma once

// Opens or creates the RSS database at start-up. The RSS feature lives above
// the engine and provides it; without one, that step is skipped.
class RssDatabaseStartup
{
public:
    virtual ~RssDatabaseStartup() = default;
    virtual void initRssDatabase() = 0;
};
