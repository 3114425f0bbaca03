/*
 * Presents the three clients' result lists through one row-based interface, choosing the list and
 * field by service. Nothing is copied for display: a row indexes directly into the client's
 * results. A page can also be moved out of a client with hold, then either returned by restore or
 * deleted by dropHeld; in between, this class owns its titles.
 */
#include "movies/MovieResultPage.h"

#include "movies/Allocine.h"
#include "movies/Imdb.h"
#include "movies/MovieTexts.h"
#include "movies/RottenTomatoes.h"

MovieResultPage::MovieResultPage(Imdb& imdb, RottenTomatoes& rottenTomatoes, Allocine& allocine)
    : imdb(imdb), rottenTomatoes(rottenTomatoes), allocine(allocine)
{}

MovieResultPage::~MovieResultPage()
{
    dropHeld();
}

int MovieResultPage::count(Service service) const
{
    switch (service) {
    case ServiceImdb:
        return imdb.results.size();
    case ServiceRottenTomatoes:
        return rottenTomatoes.results.size();
    case ServiceAllocine:
        return allocine.results.size();
    default:
        return 0;
    }
}

// The row must lie within count(service), as QList::at does not tolerate an index out of range.
// The address getters below have the same precondition.
QString MovieResultPage::rowText(Service service, int row) const
{
    switch (service) {
    case ServiceImdb:
        return MovieTexts::imdbRow(*imdb.results.at(row));
    case ServiceRottenTomatoes:
        return MovieTexts::rottenTomatoesRow(*rottenTomatoes.results.at(row));
    case ServiceAllocine:
        return MovieTexts::allocineRow(*allocine.results.at(row));
    default:
        return QString();
    }
}

QString MovieResultPage::posterAddress(Service service, int row) const
{
    switch (service) {
    case ServiceImdb:
        return imdb.results.at(row)->poster;
    case ServiceRottenTomatoes:
        return rottenTomatoes.results.at(row)->posterThumbnail;
    case ServiceAllocine:
        return allocine.results.at(row)->posterUrl;
    default:
        return QString();
    }
}

QString MovieResultPage::detailsPosterAddress(Service service, int row) const
{
    if (service == ServiceRottenTomatoes)
        return rottenTomatoes.results.at(row)->posterOriginal;
    return posterAddress(service, row);
}

QString MovieResultPage::siteAddress(Service service, int row) const
{
    switch (service) {
    case ServiceImdb:
        return imdb.results.at(row)->imdbUrl;
    case ServiceRottenTomatoes:
        return rottenTomatoes.results.at(row)->alternateLink;
    case ServiceAllocine:
        return allocine.results.at(row)->webLink;
    default:
        return QString();
    }
}

// The lists are tested one by one and not laid end to end: with only 20 Rotten Tomatoes titles,
// row 5 belongs to that service and row 25 to none.
MovieResultPage::Service MovieResultPage::serviceOfRow(int row) const
{
    if (row < 0)
        return ServiceNone;
    if (row < imdb.results.size())
        return ServiceImdb;
    if (row < rottenTomatoes.results.size())
        return ServiceRottenTomatoes;
    if (row < allocine.results.size())
        return ServiceAllocine;
    return ServiceNone;
}

void MovieResultPage::clearAll()
{
    // Held titles are no longer in any client's list, so the clearResults calls would not reach
    // them.
    dropHeld();
    rottenTomatoes.clearResults();
    imdb.clearResults();
    allocine.clearResults();
}

void MovieResultPage::hold(bool rottenTomatoesShown, int posterRow)
{
    // Frees an earlier held page and leaves the held lists empty, so the swap below empties the
    // client's list instead of handing it old titles.
    dropHeld();
    held.posterRow = posterRow;
    if (rottenTomatoesShown) {
        held.service = ServiceRottenTomatoes;
        held.rottenTomatoes.swap(rottenTomatoes.results);
        held.page = rottenTomatoes.page;
        held.hasNext = rottenTomatoes.hasNext;
        held.count = rottenTomatoes.total;
    } else {
        held.service = ServiceAllocine;
        held.allocine.swap(allocine.results);
        held.page = allocine.page;
        held.hasNext = allocine.hasNext;
        held.count = allocine.resultsInPage;
    }
}

// On false, neither the client nor posterRow is touched. Success uses up the held page, so a
// second call returns false.
bool MovieResultPage::restore(Service service, int* posterRow)
{
    if (held.service == ServiceNone || held.service != service)
        return false;
    if (service == ServiceRottenTomatoes) {
        // Clearing before the swap matters: titles left in the client would move into held, and
        // the reset at the end would lose them undeleted.
        rottenTomatoes.clearResults();
        rottenTomatoes.results.swap(held.rottenTomatoes);
        rottenTomatoes.page = held.page;
        rottenTomatoes.hasNext = held.hasNext;
        rottenTomatoes.total = held.count;
    } else {
        allocine.clearResults();
        allocine.results.swap(held.allocine);
        allocine.page = held.page;
        allocine.hasNext = held.hasNext;
        allocine.resultsInPage = held.count;
    }
    *posterRow = held.posterRow;
    // The lists were swapped for empty ones, so this drops no titles.
    held = HeldPage();
    return true;
}

void MovieResultPage::dropHeld()
{
    // Only one of the two lists can hold titles; deleting from the empty one does nothing.
    // qDeleteAll leaves the dangling pointers in place, and the reset then removes them, which
    // makes repeated calls harmless.
    qDeleteAll(held.rottenTomatoes);
    qDeleteAll(held.allocine);
    held = HeldPage();
}
