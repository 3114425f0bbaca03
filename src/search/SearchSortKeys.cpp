#include "search/SearchSortKeys.h"

#include <QLocale>

#include <cmath>
#include <limits>

int SearchSortKeys::ageKey(const QString& text)
{
    // The whole words first, so "MINUTE" is not read by its "M".
    static const struct
    {
        const char* unit;
        qint64 factor;
    } units[] = {{"MINUTE", 1}, {"HOUR", 60}, {"DAY", 1440}, {"M", 1}, {"H", 60}, {"D", 1440}};
    QString upper = text.toUpper();
    for (const auto& unit : units) {
        const QLatin1String name(unit.unit);
        if (!upper.contains(name))
            continue;
        bool ok = false;
        const int value = upper.remove(name).trimmed().toInt(&ok, 10);
        if (!ok)
            return 0;
        // An age beyond what minutes can count sorts as the oldest.
        const qint64 minutes = qint64(value) * unit.factor;
        if (minutes > std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
        if (minutes < std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();
        return int(minutes);
    }
    return 0;
}

double SearchSortKeys::sizeKey(const QString& text)
{
    if (text.trimmed() == QLatin1String("?"))
        return 0;
    static const struct
    {
        const char* unit;
        double factor;
    } units[] = {{"KB", 1}, {"KO", 1}, {"MB", 1024}, {"MO", 1024}, {"GB", 1048576}, {"GO", 1048576}};
    QString upper = text.trimmed().toUpper();
    for (const auto& unit : units) {
        const QLatin1String name(unit.unit);
        if (!upper.contains(name))
            continue;
        bool ok = false;
        const double value = QLocale::c().toDouble(upper.remove(name).trimmed(), &ok);
        // "NaN" reads as a number, but one that sorts neither before nor
        // after any other would scatter the sizes around it.
        return ok && !std::isnan(value) ? value * unit.factor : 0;
    }
    return 0;
}
