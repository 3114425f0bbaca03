/*
 * Copies the configuration store's current values into a plain settings struct, without checking
 * them; a later change in the store does not reach a struct already made.
 */
#include "movies/MovieServiceSettings.h"

#include "app/AppConfiguration.h"

MovieServiceSettings MovieServiceSettings::fromConfiguration()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    MovieServiceSettings s;
    s.imdbBaseUrl = config->getImdbBaseUrl();
    s.rottenTomatoesBaseUrl = config->getRottenTomatoesBaseUrl();
    s.rottenTomatoesApiKey = config->getRottenTomatoesApiKey();
    s.allocineBaseUrl = config->getAllocineBaseUrl();
    s.allocinePartnerCode = config->getAllocinePartnerCode();
    return s;
}
