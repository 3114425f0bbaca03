#pragma once

#include <QList>
#include <QString>

class Allocine;
class Imdb;
class RottenTomatoes;
struct AllocineMovie;
struct RottenTomatoesMovie;

// The result list the movies tab shows, read in place from the three
// clients' lists: at most one of them holds titles, and it decides which
// service a row, a page change or a click belongs to. Also keeps the page
// shown while another page of its search is on its way.
class MovieResultPage
{
public:
    // By index of the tab's service choice.
    enum Service { ServiceNone = -1, ServiceImdb = 0, ServiceAllocine = 1, ServiceRottenTomatoes = 2 };

    MovieResultPage(Imdb& imdb, RottenTomatoes& rottenTomatoes, Allocine& allocine);
    ~MovieResultPage();
    MovieResultPage(const MovieResultPage&) = delete;
    MovieResultPage& operator=(const MovieResultPage&) = delete;

    int count(Service service) const;
    QString rowText(Service service, int row) const;
    QString posterAddress(Service service, int row) const;
    // The poster of the details page: Rotten Tomatoes has a larger one than
    // the row's thumbnail.
    QString detailsPosterAddress(Service service, int row) const;
    QString siteAddress(Service service, int row) const;
    // The service whose list has the row (IMDb, then Rotten Tomatoes, then
    // Allocine); ServiceNone when none has it.
    Service serviceOfRow(int row) const;

    // Empties the three lists and drops a held page.
    void clearAll();

    // The page shown while another page of its search is asked for: taken
    // out of its client, which empties its list for the request, and put
    // back when that request fails, so the user keeps what they saw.
    // posterRow is the row whose poster was next.
    void hold(bool rottenTomatoesShown, int posterRow);
    // Puts the held page of this service back; false when none is held.
    bool restore(Service service, int* posterRow);
    void dropHeld();
    Service heldService() const { return held.service; }

private:
    struct HeldPage
    {
        Service service = ServiceNone;
        QList<RottenTomatoesMovie*> rottenTomatoes;
        QList<AllocineMovie*> allocine;
        quint32 page = 0;
        bool hasNext = false;
        int count = 0;  // the total, or the titles in the page
        int posterRow = 0;
    };

    Imdb& imdb;
    RottenTomatoes& rottenTomatoes;
    Allocine& allocine;
    HeldPage held;
};
