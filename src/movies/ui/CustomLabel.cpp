/*
 * Keeps its own copy of the thumbnail, because zooming in makes the holder show the full image and
 * zooming out has to put the thumbnail back without scaling the picture again.
 */
#include "movies/ui/CustomLabel.h"

#include <QHBoxLayout>

#include "movies/ui/CImageHolder.h"

CustomLabel::CustomLabel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pImageHolder = new CImageHolder(this);
    layout->addWidget(m_pImageHolder);
}

CustomLabel::~CustomLabel() = default;

void CustomLabel::setPixmap(QPixmap pixmap)
{
    m_pixmap = pixmap;
    m_pImageHolder->setPixmap(pixmap);
}

void CustomLabel::setImagePath(QString imagePath)
{
    m_pImageHolder->setImagePath(imagePath);
}

void CustomLabel::imageZoomedIn()
{
    m_pImageHolder->showFullImage();
}

void CustomLabel::imageZoomedOut()
{
    m_pImageHolder->setPixmap(m_pixmap);
}
