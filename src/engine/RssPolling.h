#pragma once

// The feed polling, which lives with the feeds above the engine. The
// manager's own thread starts it and its 1500 ms timer ticks it (in the GUI
// thread); shutdown stops it and joins its threads.
class RssPolling
{
public:
    virtual ~RssPolling() = default;
    // From the manager's thread, once, when that thread starts.
    virtual void startRssThreads() = 0;
    // GUI thread: fetches the first due feed unless a fetch is under way.
    virtual void pollTick() = 0;
    // GUI thread, at close: stops and joins the RSS threads within ms each.
    virtual void stopRssThreads(int ms) = 0;
};
