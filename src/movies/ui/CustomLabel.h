#pragma once

#include <QPixmap>
#include <QWidget>

class CImageHolder;

// The widget inside a wall item: keeps the thumbnail and hands the rest to
// its holder. A plain widget, not a dialog: every dialog shown looks at all
// top-level widgets to place itself, and each wall item's widget is one, so
// two thousand pictures took a quadratic time to stand up.
class CustomLabel : public QWidget
{
    Q_OBJECT
public:
    explicit CustomLabel(QWidget* parent);
    ~CustomLabel() override;

    CImageHolder* holder() const { return m_pImageHolder; }

public slots:
    void setPixmap(QPixmap pixmap);
    void setImagePath(QString imagePath);
    void imageZoomedIn();
    void imageZoomedOut();

private:
    CImageHolder* m_pImageHolder = nullptr;
    QPixmap m_pixmap;
};
