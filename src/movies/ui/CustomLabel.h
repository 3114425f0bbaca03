#pragma once

#include <QDialog>
#include <QPixmap>

class CImageHolder;

// The widget inside a wall item: keeps the thumbnail and hands the rest to
// its holder.
class CustomLabel : public QDialog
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
