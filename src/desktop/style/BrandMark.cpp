#include "style/BrandMark.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include "style/Icons.h"
#include "style/Palette.h"

namespace veltrano {

BrandMark::BrandMark(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Looked up at every paint: a file added or removed later simply shows on the next one.
    const QImage image(QDir(QCoreApplication::applicationDirPath()).filePath(imageName));
    if (!image.isNull()) {
        const QSize fitted = image.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, image);
        return;
    }
    drawSymbol(painter, Symbol::waveformCircleFill, rect(), colors::green());
}

}  // namespace veltrano
