#pragma once

#include <QString>

// Where the movie services are reached and with what credentials: settings
// of section "Auto" of the configuration file. The key and the partner
// code have no value until the user fills them in.
struct MovieServiceSettings
{
    static constexpr const char* kSection = "Auto";
    static constexpr const char* kImdbBaseUrlName = "ImdbBaseUrl";
    static constexpr const char* kRottenTomatoesBaseUrlName = "RottenTomatoesBaseUrl";
    static constexpr const char* kRottenTomatoesApiKeyName = "RottenTomatoesApiKey";
    static constexpr const char* kAllocineBaseUrlName = "AllocineBaseUrl";
    static constexpr const char* kAllocinePartnerCodeName = "AllocinePartnerCode";

    static constexpr const char* kDefaultImdbBaseUrl = "https://mymovieapi.com/";
    static constexpr const char* kDefaultRottenTomatoesBaseUrl =
            "https://api.rottentomatoes.com/api/public/v1.0/movies.json";
    static constexpr const char* kDefaultAllocineBaseUrl = "https://api.allocine.fr/rest/v3/";

    QString imdbBaseUrl;
    QString rottenTomatoesBaseUrl;
    QString rottenTomatoesApiKey;
    QString allocineBaseUrl;
    QString allocinePartnerCode;

    // The values of the configuration store.
    static MovieServiceSettings fromConfiguration();
};
