/*
 * Constructs the entry under a QObject parent, which, if given, deletes it.
 */
#include "engine/NzbToProcess.h"

NzbToProcess::NzbToProcess(QObject* parent) : QObject(parent) {}

NzbToProcess::~NzbToProcess() = default;
