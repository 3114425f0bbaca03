/*
 * Declares the Qt Test fixture for the FormTabMovies form, with a fake HTTP server as a member
 * beside it. Qt Test calls the private slots in the order they are declared: initTestCase once at
 * the start, init and cleanup around every test row.
 */
#pragma once

#include <QList>
#include <QObject>

#include "FakeHttpServer.h"
#include "ShownBox.h"

// Only a pointer to the form is held, so its name is enough here.
class FormTabMovies;

// The declaration lives apart from the fixtures: the meta-object compiler
// does not read the raw-string replies of the test file.
class TestFormTabMovies : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formAtStart();
    void blankSearchAsksForText();
    void imdbRowsGetTheirPosters();
    void imdbDetailsAndSeasons();
    void posterClickOpensItsRow();
    void rottenTomatoesPaging();
    void rottenTomatoesDetailsShowTheOriginalPoster();
    // Qt Test pairs this slot with the test of the same name without _data, so both must be
    // renamed together.
    void failedPageKeepsTheShownPage_data();
    void failedPageKeepsTheShownPage();
    void allocineDetailsComplete();
    void allocineSeriesDetails();
    void lateSearchAnswerNeverLands();
    void latePosterNeverLands();
    void posterOverTheSizeBoundIsNotDecoded();
    void detailsResetForEachTitle();
    void relativeAddressesAreFetched();
    void addressesWithBlanksAreFetched();
    void onlyWebLinksOpen();
    void missingKeyIsExplained();
    void resultsShownWhileTheDetailsSlideIn_data();
    void resultsShownWhileTheDetailsSlideIn();
    void longAnswerShowsOnePage();
    void hugeFieldsAreShownCut();
    void hugeSeasonListsItsFirstEpisodes();

private:
    void search(int engine, const QString& text);
    bool waitForResults(int rows);

    FakeHttpServer server;
    FormTabMovies* tab = nullptr;
    QList<ShownBox> boxes;
};
