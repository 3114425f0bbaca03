#pragma once

#include <QString>

#include "uicommon/MessageBoxSeam.h"

// A message box as the seam was asked to show it, kept whole for the checks.
struct ShownBox
{
    MessageBoxSeam::Kind kind;
    QString title;
    QString text;
};
