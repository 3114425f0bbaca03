/*
 * Accepts whole numbers between bottom and top under C locale rules, rejecting group separators.
 */
#include "uicommon/PlainNumberValidator.h"

PlainNumberValidator::PlainNumberValidator(int bottom, int top, QObject* parent)
    : QIntValidator(bottom, top, parent)
{
    QLocale plain = QLocale::c();
    plain.setNumberOptions(QLocale::RejectGroupSeparator);
    setLocale(plain);
}
