/*
 * Declares a Qt Test class whose slots exercise the IMDb, Rotten Tomatoes and Allociné clients
 * against one in-process HTTP server. Qt Test runs the private slots in the order of declaration,
 * initTestCase first and cleanup after each test, and feeds a slot from the one of the same name
 * ending in _data, once per data row.
 */
#pragma once

#include <QObject>
#include <QString>

#include "FakeHttpServer.h"

// The declaration lives apart from the fixtures: the meta-object compiler
// does not read the raw-string replies of the test file.
class TestMovieClients : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void imdbRequestAddress();
    void imdbParsesRecords();
    void imdbTypes_data();
    void imdbTypes();
    void imdbFailures_data();
    void imdbFailures();
    void imdbNumbers_data();
    void imdbNumbers();
    void imdbErrorTextOutlivesSuccess();
    void imdbReplyOverTheCapFails();
    void imdbTrickleEndsAtTheDeadline();
    void staleReplyNeverLands();
    void missingBaseAddressNamesTheSetting();

    void rottenTomatoesRequestAndParsing();
    void rottenTomatoesAnswers_data();
    void rottenTomatoesAnswers();
    void rottenTomatoesNeedsItsKey();
    void answerReadInItsDeclaredCharset_data();
    void answerReadInItsDeclaredCharset();

    void allocineSearch();
    void allocineNextPage_data();
    void allocineNextPage();
    void allocineMovieDetails();
    void allocineSeriesDetails();
    void allocineFailures_data();
    void allocineFailures();
    void allocineNeedsItsPartnerCode();
    void allocineDetailsSupersedeSearch();

    void relativeAddressesFollowTheAnswer();
    void tlsIsVerified_data();
    void tlsIsVerified();
    void managerBoundsEveryRequest();
    void packedAnswerStaysWithinTheCap();

    void answerReadWhileTheLoopGoesOn_data();
    void answerReadWhileTheLoopGoesOn();
    void droppedWhileRead_data();
    void droppedWhileRead();
    void answerNeverYieldsMoreThanAsked_data();
    void answerNeverYieldsMoreThanAsked();

    void onlyWebAddresses_data();
    void onlyWebAddresses();

private:
    // The test object is built once for the run, so state that one slot leaves in the server is
    // seen by the next unless cleanup() resets it.
    FakeHttpServer server;
    // Asked of the server at each call, so no address from before it listens is kept.
    QString base() const { return QString::fromLatin1(server.baseUrl()); }
};
