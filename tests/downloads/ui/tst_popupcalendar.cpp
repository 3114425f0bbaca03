// The popup calendar: its grid of 42 days from the 1st over several months,
// the colours of the cells as painted, the keys and the mouse.
#include <QtTest>
#include <QtWidgets>

#include "downloads/ui/PopupCalendar.h"

namespace {

// The fixed date lies inside two of the tested grids: it is a day of March 2024 and also one of
// the March days that follow February 2024, 38 days after 1 February. The colour rows need both
// cases.
QDate fixedToday(2024, 3, 10);

}  // namespace

// Each test slot takes its rows, where it has any, from the slot of the same name ending in _data,
// and builds its own dialog, so no selection carries over. What does carry over is set through
// static calls: the date taken as today, set once before the tests, and the opened hook, which its
// test clears again.
class TestPopupCalendar : public QObject
{
    Q_OBJECT

    // The colour painted inside a cell, away from its number.
    static QColor painted(PopupCalendar& c, int row, int column)
    {
        // grab() renders the widget into a pixmap even when it was never shown, so the colour test
        // needs no show().
        const QImage image = c.grab().toImage();
        // The height is split into eight rows, the title, the weekday names and six rows of days,
        // which is why day row 0 starts at 2 * r.
        const int r = c.height() / 8;
        const int w = c.width() / 7;
        // The point is four pixels short of the cell's right edge and two above its bottom. With w
        // = 30 and r = 20, row 5, column 3 gives x = 116 in a cell from 90 to 119, and y = 158 in
        // one from 140 to 159.
        const int x = 2 + column * w + w - 6;
        const int y = (2 + row) * r + r - 2;
        return image.pixelColor(x, y);
    }

private slots:
    void initTestCase()
    {
        PopupCalendar::setToday([] { return fixedToday; });
    }

    void grid_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<int>("firstWeekday");  // of the 1st, Monday 1
        QTest::addColumn<QDate>("lastCell");
        // The last cell is 41 days after the 1st: 28 days reach 29 February, and the other 13
        // reach 13 March.
        QTest::newRow("Feb 2024, leap year, Thursday") << QDate(2024, 2, 29) << 4 << QDate(2024, 3, 13);
        QTest::newRow("Feb 2023, 28 days, Wednesday") << QDate(2023, 2, 5) << 3 << QDate(2023, 3, 14);
        QTest::newRow("Feb 2100, not leap, Monday") << QDate(2100, 2, 1) << 1 << QDate(2100, 3, 14);
        QTest::newRow("Feb 2000, leap, Tuesday") << QDate(2000, 2, 10) << 2 << QDate(2000, 3, 13);
        QTest::newRow("Dec 2023 into January, Friday") << QDate(2023, 12, 31) << 5 << QDate(2024, 1, 11);
        QTest::newRow("Sep 2024, Sunday") << QDate(2024, 9, 30) << 7 << QDate(2024, 10, 12);
    }

    void grid()
    {
        QFETCH(QDate, date);
        QFETCH(int, firstWeekday);
        QFETCH(QDate, lastCell);
        PopupCalendar c(date, QPoint());
        const QDate first(date.year(), date.month(), 1);
        // The 1st is in column 0 whatever its weekday, so no days of the previous month come
        // before it.
        QCOMPARE(c.cellDate(0, 0), first);
        // This checks the table row itself, since the expected weekday names below are computed
        // from firstWeekday.
        QCOMPARE(first.dayOfWeek(), firstWeekday);
        QCOMPARE(c.cellDate(1, 0), first.addDays(7));
        QCOMPARE(c.cellDate(5, 6), lastCell);
        // The weekday row names the weekdays of the first seven cells.
        QStringList expected;
        // The modulo wraps Sunday to Monday: with firstWeekday 7, i = 0 gives day 7 and i = 1
        // gives day 1.
        for (int i = 0; i < 7; ++i)
            expected << QLocale().dayName((firstWeekday - 1 + i) % 7 + 1, QLocale::ShortFormat);
        QCOMPARE(c.weekdayNames(), expected);
        QCOMPARE(c.weekdayNames().first(), first.toString(QStringLiteral("ddd")));
    }

    void colours_data()
    {
        QTest::addColumn<QDate>("selected");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QColor>("colour");
        const QDate t = fixedToday;
        QTest::newRow("selected") << QDate(2024, 2, 3) << QDate(2024, 2, 3) << QColor(Qt::green);
        // Both colours could apply here; the selection wins over today.
        QTest::newRow("selected and today") << t << t << QColor(Qt::green);
        QTest::newRow("today, not selected") << QDate(2024, 3, 3) << t << QColor(Qt::blue);
        QTest::newRow("another day") << QDate(2024, 2, 3) << QDate(2024, 2, 20) << QColor(Qt::lightGray);
        QTest::newRow("next month") << QDate(2024, 2, 3) << QDate(2024, 3, 2) << QColor(Qt::gray);
        // Belonging to another month wins over being today, so the cell is grey and not blue.
        QTest::newRow("today among next month's days") << QDate(2024, 2, 3) << t << QColor(Qt::gray);
    }

    void colours()
    {
        QFETCH(QDate, selected);
        QFETCH(QDate, day);
        QFETCH(QColor, colour);
        PopupCalendar c(selected, QPoint());
        QCOMPARE(c.cellColour(day), colour);
        const int index = int(c.cellDate(0, 0).daysTo(day));
        // An index outside the 42 cells would make painted() read a pixel that belongs to some
        // other place.
        QVERIFY(index >= 0 && index < 42);
        // And that is what the cell is filled with.
        QCOMPARE(painted(c, index / 7, index % 7), colour);
    }

    void keys_data()
    {
        QTest::addColumn<QDate>("start");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QDate>("end");
        // A month step lands on the last day of a shorter month instead of spilling into the one
        // after.
        QTest::newRow("Page Down from 31 January, leap year")
                << QDate(2024, 1, 31) << QList<int>{Qt::Key_PageDown} << QDate(2024, 2, 29);
        QTest::newRow("Page Down from 31 January")
                << QDate(2023, 1, 31) << QList<int>{Qt::Key_PageDown} << QDate(2023, 2, 28);
        QTest::newRow("Page Up from 31 March")
                << QDate(2023, 3, 31) << QList<int>{Qt::Key_PageUp} << QDate(2023, 2, 28);
        QTest::newRow("End from 29 February")
                << QDate(2024, 2, 29) << QList<int>{Qt::Key_End} << QDate(2025, 2, 28);
        QTest::newRow("Home") << QDate(2024, 5, 6) << QList<int>{Qt::Key_Home} << QDate(2023, 5, 6);
        QTest::newRow("Left over a month")
                << QDate(2024, 3, 1) << QList<int>{Qt::Key_Left} << QDate(2024, 2, 29);
        QTest::newRow("Right over a year")
                << QDate(2023, 12, 31) << QList<int>{Qt::Key_Right} << QDate(2024, 1, 1);
        QTest::newRow("Up, Down, Down")
                << QDate(2024, 2, 10) << QList<int>{Qt::Key_Up, Qt::Key_Down, Qt::Key_Down}
                << QDate(2024, 2, 17);
        // Escape must bring back the date the dialog was opened with, not undo just the last step.
        QTest::newRow("Escape after several months")
                << QDate(2024, 1, 31)
                << QList<int>{Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Escape}
                << QDate(2024, 1, 31);
    }

    void keys()
    {
        QFETCH(QDate, start);
        QFETCH(QList<int>, keys);
        QFETCH(QDate, end);
        PopupCalendar c(start, QPoint());
        c.show();
        for (int key : keys)
            QTest::keyClick(&c, Qt::Key(key));
        QCOMPARE(c.getSelectedDate(), end);
        // Escape closes with Accepted, not Rejected. For the other keys 0 is the value a dialog
        // starts with, so nothing may have accepted it.
        QCOMPARE(c.result(), keys.last() == Qt::Key_Escape ? int(QDialog::Accepted) : 0);
    }

    void acceptingKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }

    void acceptingKeys()
    {
        QFETCH(int, key);
        PopupCalendar c(QDate(2024, 2, 10), QPoint());
        // Without this the isVisible() check below would hold even if the key closed nothing.
        c.show();
        // Moving off the starting date shows that the accepted date is the current selection.
        QTest::keyClick(&c, Qt::Key_Right);
        QTest::keyClick(&c, Qt::Key(key));
        QCOMPARE(c.result(), int(QDialog::Accepted));
        QVERIFY(!c.isVisible());
        QCOMPARE(c.getSelectedDate(), QDate(2024, 2, 11));
    }

    // getDate returns the date last selected, however the dialog closed.
    void getDateWhateverTheClose()
    {
        PopupCalendar::setOpenedHook([](PopupCalendar* c) {
            // The zero timer runs the keys from the event loop, after the hook has returned; with
            // c as its context, it is dropped if the dialog is gone by then.
            QTimer::singleShot(0, c, [c] {
                QTest::keyClick(c, Qt::Key_Down);
                c->reject();
            });
        });
        QCOMPARE(PopupCalendar::getDate(nullptr, QDate(2024, 2, 10), QPoint()), QDate(2024, 2, 17));
        // The hook is static, so left in place it would also act on dialogs opened later.
        PopupCalendar::setOpenedHook(nullptr);
    }

    void mouse()
    {
        PopupCalendar c(QDate(2024, 2, 10), QPoint());
        c.show();
        const int r = c.height() / 8;
        const int w = c.width() / 7;
        // The title and weekday rows select nothing.
        QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier, QPoint(3 * w + 5, r + 2));
        QCOMPARE(c.getSelectedDate(), QDate(2024, 2, 10));
        // Row 1, column 2: the 10th day after the 1st.
        const int header = 2 * r;
        // The height left under the two header rows is divided anew, because r has lost its
        // remainder: a height of 167 gives r = 20, header = 40 and dayRow = 21.
        const int dayRow = (c.height() - header) / 6;
        // The cell has index 1 * 7 + 2 = 9, and 1 February plus 9 days is the 10th, the date
        // already selected.
        QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier,
                          QPoint(2 * w + 5, header + dayRow + dayRow / 2));
        QCOMPARE(c.getSelectedDate(), QDate(2024, 2, 10));
        QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier, QPoint(3 * w + 5, header + dayRow / 2));
        QCOMPARE(c.getSelectedDate(), QDate(2024, 2, 4));
        // A grey day of the next month turns the page.
        QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier, QPoint(6 * w + 5, header + 5 * dayRow + 2));
        // Row 5, column 6 is index 41, the last cell of February's grid.
        QCOMPARE(c.getSelectedDate(), QDate(2024, 3, 13));
        QCOMPARE(c.cellDate(0, 0), QDate(2024, 3, 1));
        // A double click: its first press selects, the second accepts.
        QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier, QPoint(w / 2, header + 2));
        // A single click selects without accepting, so the result below can only come from the
        // double click.
        QCOMPARE(c.result(), 0);
        QTest::mouseDClick(&c, Qt::LeftButton, Qt::NoModifier, QPoint(w / 2, header + 2));
        QCOMPARE(c.result(), int(QDialog::Accepted));
        QCOMPARE(c.getSelectedDate(), QDate(2024, 3, 1));
    }

    void monthButtonsAndSize()
    {
        PopupCalendar c(QDate(2024, 3, 31), QPoint());
        auto buttons = c.findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 2);
        // The buttons are told apart by tooltip, so the test does not depend on the order in which
        // findChildren returns them.
        QPushButton* prev =
                buttons.at(0)->toolTip() == QStringLiteral("Previous month") ? buttons.at(0) : buttons.at(1);
        QPushButton* next = prev == buttons.at(0) ? buttons.at(1) : buttons.at(0);
        QCOMPARE(next->toolTip(), QStringLiteral("Next month"));
        QCOMPARE(prev->geometry(), QRect(1, 1, 20, 20));
        QCOMPARE(next->geometry(), QRect(c.width() - 21, 1, 20, 20));
        prev->click();
        QCOMPARE(c.getSelectedDate(), QDate(2024, 2, 29));
        next->click();
        next->click();
        // The day cut to 29 in February is kept; had the 31st been remembered, April would show
        // the 30th.
        QCOMPARE(c.getSelectedDate(), QDate(2024, 4, 29));

        // The size comes from the font alone.
        QFont font = c.font();
        font.setPointSize(11);
        font.setWeight(75);
        const QFontMetrics m(font);
        // The width is exactly seven columns, while int() cuts the height: ascent 14 and descent 4
        // give 19 * 8 * 1.2 = 182.4, so 182.
        QCOMPARE(c.size(), QSize(7 * m.horizontalAdvance(QStringLiteral("Wed")),
                                 int((m.ascent() + m.descent() + 1) * 8 * 1.2)));
        QVERIFY(c.windowFlags() & Qt::FramelessWindowHint);
    }
};

// Widgets need a QApplication, which this macro creates before running the slots.
QTEST_MAIN(TestPopupCalendar)
#include "tst_popupcalendar.moc"
