/*
 * Shows a one-month calendar as a frameless modal dialog and returns the day picked in it. The
 * selected date is the single state behind the display: the month title, weekday names, cell dates
 * and colours are all worked out from it at each repaint, so changing month just means moving that
 * date. Mouse, arrow buttons and keys change it and ask for a repaint, and accepting the dialog
 * hands it back. Two process-wide functions, today's date and a hook run before the dialog opens,
 * can be replaced from outside.
 */
#include "downloads/ui/PopupCalendar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace {

std::function<QDate()>& todayFunction()
{
    static std::function<QDate()> today;
    return today;
}

std::function<void(PopupCalendar*)>& openedHook()
{
    static std::function<void(PopupCalendar*)> hook;
    return hook;
}

QDate today()
{
    // An empty function, the initial state, means the system date.
    return todayFunction() ? todayFunction()() : QDate::currentDate();
}

// A rectangle from one corner to the other, both included.
QRect corners(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

PopupCalendar::PopupCalendar(const QDate& date, const QPoint& position, QWidget* parent, const char* title)
    : QDialog(parent, Qt::FramelessWindowHint), selectedDate(date), initialDate(date)
{
    setWindowTitle(title ? QString::fromLatin1(title) : QString());
    // QPoint(0, 0) counts as null, so that position also leaves the placement to Qt.
    if (!position.isNull())
        move(position);
    calendarFont = font();
    calendarFont.setPointSize(11);
    calendarFont.setWeight(75);
    // Needs calendarFont, which sizeHint measures, and must come before the next-month button is
    // placed from width().
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::StrongFocus);

    buttonPrevMonth = new QPushButton(this);
    buttonPrevMonth->setFixedSize(20, 20);
    buttonPrevMonth->setIcon(QIcon(QStringLiteral(":/images/back.png")));
    buttonPrevMonth->setToolTip(tr("Previous month"));
    buttonPrevMonth->move(1, 1);
    // The keys belong to the calendar, not to a button.
    buttonPrevMonth->setFocusPolicy(Qt::NoFocus);
    buttonNextMonth = new QPushButton(this);
    buttonNextMonth->setFixedSize(20, 20);
    buttonNextMonth->setIcon(QIcon(QStringLiteral(":/images/forward.png")));
    buttonNextMonth->setToolTip(tr("Next month"));
    buttonNextMonth->move(width() - 21, 1);
    buttonNextMonth->setFocusPolicy(Qt::NoFocus);
    connect(buttonPrevMonth, &QPushButton::clicked, this, &PopupCalendar::slotPrevMonth);
    connect(buttonNextMonth, &QPushButton::clicked, this, &PopupCalendar::slotNextMonth);
}

QDate PopupCalendar::getDate(QWidget* parent, const QDate& date, const QPoint& position)
{
    auto* calendar = new PopupCalendar(date, position, parent);
    // Called before exec, which blocks until the dialog closes.
    if (openedHook())
        openedHook()(calendar);
    calendar->exec();
    // The result of exec is not looked at: however the dialog closes, the date selected by then is
    // returned.
    const QDate picked = calendar->selectedDate;
    delete calendar;
    return picked;
}

void PopupCalendar::setToday(std::function<QDate()> function)
{
    todayFunction() = std::move(function);
}

void PopupCalendar::setOpenedHook(std::function<void(PopupCalendar*)> hook)
{
    openedHook() = std::move(hook);
}

// Leaves initialDate alone, so Escape still goes back to the date given at construction.
void PopupCalendar::setDate(const QDate& date)
{
    selectedDate = date;
    update();
}

QDate PopupCalendar::firstOfMonth() const
{
    return QDate(selectedDate.year(), selectedDate.month(), 1);
}

// The grid starts on the 1st, not on a fixed weekday: row 4, column 2 is 30 days later, the 31st
// or a day of the next month.
QDate PopupCalendar::cellDate(int row, int column) const
{
    return firstOfMonth().addDays(7 * row + column);
}

// The names follow the 1st: in a month that starts on a Wednesday the first column is Wednesday.
QStringList PopupCalendar::weekdayNames() const
{
    QStringList names;
    for (int i = 0; i < 7; ++i)
        names.append(firstOfMonth().addDays(i).toString(QStringLiteral("ddd")));
    return names;
}

QColor PopupCalendar::cellColour(const QDate& day) const
{
    const QDate first = firstOfMonth();
    // Tested first, so the tail of the grid stays gray even when today falls there. The selected
    // day is always inside the month shown, and its green wins over today's blue.
    if (day > first.addMonths(1).addDays(-1))
        return QColor(Qt::gray);
    if (day == selectedDate)
        return QColor(Qt::green);
    if (day == today())
        return QColor(Qt::blue);
    return QColor(Qt::lightGray);
}

QSize PopupCalendar::sizeHint() const
{
    const QFontMetrics metrics(calendarFont);
    const int fontHeight = metrics.ascent() + metrics.descent() + 1;
    // Eight rows: title, weekday names and six weeks, with a fifth added for spacing. A font
    // height of 18 gives 172 pixels, so rows of 21.
    return QSize(7 * metrics.horizontalAdvance(tr("Wed")), int(fontHeight * 8 * 1.2));
}

void PopupCalendar::select(const QDate& date)
{
    if (!date.isValid() || date == selectedDate)
        return;
    selectedDate = date;
    update();
}

void PopupCalendar::slotPrevMonth()
{
    // addMonths keeps the day within the target month: from 31 March it gives the last day of
    // February, and going forward again does not bring back the 31st.
    select(selectedDate.addMonths(-1));
}

void PopupCalendar::slotNextMonth()
{
    select(selectedDate.addMonths(1));
}

void PopupCalendar::mousePressEvent(QMouseEvent* event)
{
    const int header = 2 * (height() / 8);
    if (event->y() < header)
        return;
    const int rowHeight = (height() - header) / 6;
    const int column = width() / 7;
    if (rowHeight <= 0 || column <= 0)
        return;
    // Division leaves spare pixels at the bottom and right edges, which the limits give to the
    // last row and column. With height 172, header 42 and rows of 21, y = 171 gives 6, taken as 5.
    const int row = qMin((event->y() - header) / rowHeight, 5);
    const int col = qMin(event->x() / column, 6);
    // A gray cell can be picked too; the calendar then turns to the next month.
    select(firstOfMonth().addDays(row * 7 + col));
}

void PopupCalendar::mouseDoubleClickEvent(QMouseEvent*)
{
    // The first press of the double click has already selected the day under it.
    accept();
}

void PopupCalendar::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        accept();
        break;
    case Qt::Key_Escape:
        // No cancel: the first date comes back, and the dialog is accepted.
        selectedDate = initialDate;
        accept();
        break;
    case Qt::Key_Left:
        select(selectedDate.addDays(-1));
        break;
    case Qt::Key_Right:
        select(selectedDate.addDays(1));
        break;
    case Qt::Key_Up:
        select(selectedDate.addDays(-7));
        break;
    case Qt::Key_Down:
        select(selectedDate.addDays(7));
        break;
    case Qt::Key_PageUp:
        select(selectedDate.addMonths(-1));
        break;
    case Qt::Key_PageDown:
        select(selectedDate.addMonths(1));
        break;
    case Qt::Key_Home:
        select(selectedDate.addYears(-1));
        break;
    case Qt::Key_End:
        select(selectedDate.addYears(1));
        break;
    default:
        QDialog::keyPressEvent(event);
    }
}

void PopupCalendar::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.setFont(calendarFont);
    const int w = width();
    const int h = height();
    const int rowHeight = h / 8;
    const int column = w / 7;

    painter.drawText(corners(1, 1, w - 1, rowHeight - 1), Qt::AlignHCenter | Qt::AlignTop,
                     selectedDate.toString(QStringLiteral("  yyyy MMMM  ")));
    const QStringList names = weekdayNames();
    for (int i = 0; i < 7; ++i)
        painter.drawText(corners(i * column + 1, rowHeight, (i + 1) * column, 2 * (rowHeight - 1)),
                         Qt::AlignHCenter | Qt::AlignTop, names.at(i));

    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 7; ++c) {
            const QDate day = cellDate(r, c);
            const int x = 2 + c * column;
            const int top = (2 + r) * rowHeight + 2;
            const int bottom = (3 + r) * rowHeight + 1;
            // The fill stops short of the next cell, leaving a one-pixel gap as grid line: with
            // columns of 30 the first covers x 1 to 29 and the second starts at 31.
            painter.fillRect(corners(x - 1, top - 1, x + column - 3, bottom - 2), cellColour(day));
            painter.drawText(corners(x, top, x + column - 1, bottom), Qt::AlignLeft | Qt::AlignTop,
                             day.toString(QStringLiteral("d")));
        }
    }
    // The outline is drawn one pixel beyond the rectangle's size, so w - 2 and h - 2 put it on the
    // last visible pixels.
    painter.drawRect(corners(0, 0, w - 2, h - 2));
}
