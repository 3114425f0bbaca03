#pragma once

#include <QColor>
#include <QObject>

// The frame around the speed chart: free pixels on each side and the
// background colour of the whole drawing area.
class ChartXYBorder : public QObject
{
    Q_OBJECT

public:
    explicit ChartXYBorder(QObject* parent = nullptr);

    int top() const { return m_top; }
    int right() const { return m_right; }
    int bottom() const { return m_bottom; }
    int left() const { return m_left; }
    void setTop(int value) { m_top = value; }
    void setRight(int value) { m_right = value; }
    void setBottom(int value) { m_bottom = value; }
    void setLeft(int value) { m_left = value; }

    QColor backgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor& color) { m_background = color; }

private:
    int m_top = 0;
    int m_right = 0;
    int m_bottom = 0;
    int m_left = 0;
    QColor m_background = Qt::white;
};
