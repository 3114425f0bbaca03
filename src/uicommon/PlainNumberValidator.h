#pragma once

#include <QIntValidator>

// Digits only, whatever the user's language. The fields that take one are
// read as plain decimal numbers; a grouped number such as "1,024", which a
// validator in the user's locale lets through, would read as 0.
class PlainNumberValidator : public QIntValidator
{
    Q_OBJECT
public:
    PlainNumberValidator(int bottom, int top, QObject* parent);
};
