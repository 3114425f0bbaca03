#pragma once

#include <QColor>
#include <QDate>
#include <QDialog>
#include <QFont>
#include <QPoint>

#include <functional>

class QPushButton;

// A small frameless calendar of one month, painted as 6 rows of 7 days
// starting with the 1st; picked with the mouse or the keyboard.
class PopupCalendar : public QDialog
{
    Q_OBJECT
public:
    PopupCalendar(const QDate& date, const QPoint& position, QWidget* parent = nullptr,
                  const char* title = nullptr);

    // Runs a calendar modally and returns the date selected when it closed,
    // however it closed.
    static QDate getDate(QWidget* parent, const QDate& date, const QPoint& position);

    void setDate(const QDate& date);
    QDate getSelectedDate() const { return selectedDate; }

    // The day shown in a cell (row 0-5, column 0-6) of the month shown.
    QDate cellDate(int row, int column) const;
    // The weekday names above the grid, those of the first seven cells.
    QStringList weekdayNames() const;
    // The colour a day's cell is filled with.
    QColor cellColour(const QDate& day) const;

    // "Today" for the colours (tests fix it); null: the system clock.
    static void setToday(std::function<QDate()> today);
    // Lets a test see the calendar getDate runs before it is executed.
    static void setOpenedHook(std::function<void(PopupCalendar*)> hook);

    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

public slots:
    void slotPrevMonth();
    void slotNextMonth();

private:
    void select(const QDate& date);
    QDate firstOfMonth() const;

    QPushButton* buttonPrevMonth = nullptr;
    QPushButton* buttonNextMonth = nullptr;
    QFont calendarFont;
    QDate selectedDate;
    QDate initialDate;
};
