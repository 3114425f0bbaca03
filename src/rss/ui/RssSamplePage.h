#pragma once

class RssPanel;
class RssStore;

// A page to look at (the screenshots): folders with unread counts, a feed
// with an error mark, a page of items with one selected and its
// description. Written into the store's database, which must be a fresh
// one of its own.
class RssSamplePage
{
public:
    static void fill(RssPanel* panel, RssStore* store);
};
