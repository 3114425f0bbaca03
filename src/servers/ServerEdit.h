#pragma once

#include "engine/NntpServer.h"

// What the server dialog hands back once accepted, and the one rule by which
// it changes a stored server.
struct ServerEdit
{
    NntpServer server;  // as entered; its counters carry an edited count
    bool counterEdited = false;
    bool counterReset = false;

    // Every setting of the entered server (the trusted certificate too) into
    // the stored one; its id stays, and its counters and history stay unless
    // the count was edited (all three take it) or reset (all zero, since now).
    void applyTo(NntpServer* stored) const;
};
