/*
 * Defines the hit record's destructor out of line, with default behaviour.
 */
#include "search/SearchResult.h"

SearchResult::~SearchResult() = default;
