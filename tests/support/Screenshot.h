#pragma once

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <QWidget>

// Pictures of dialogs for a person to look at.
namespace Screenshot {

// Shows widget, grabs it and writes the picture as fileName where
// GW_SCREENSHOT_DIR says (nowhere when it is not set). Call it last: a
// failed check returns from here only.
inline void showAndSave(QWidget& widget, const QString& fileName)
{
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QPixmap pixmap = widget.grab();
    QVERIFY(!pixmap.isNull());
    const QString out = qEnvironmentVariable("GW_SCREENSHOT_DIR");
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        QVERIFY(pixmap.save(out + QLatin1Char('/') + fileName));
    }
}

}  // namespace Screenshot
