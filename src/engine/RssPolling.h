#pragma once

// The feed polling, which lives with the feeds above the engine. The
// manager's own thread starts it and its timer ticks it (in the GUI
// thread); shutdown stops it and joins its threads.
class RssPolling
{
public:
    virtual ~RssPolling() = default;
    // From the manager's thread, once, when that thread starts.
    virtual void startRssThreads() = 0;
    // GUI thread: fetches the first due feed unless a fetch is under way.
    // Returns the ms until the next feed is due, or -1 while a fetch runs
    // (the next tick then comes soon, to find the feed due after it).
    virtual int pollTick() = 0;
    // GUI thread, at close: stops and joins the RSS threads within ms each.
    virtual void stopRssThreads(int ms) = 0;
};
