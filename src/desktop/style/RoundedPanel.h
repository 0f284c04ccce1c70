#pragma once

#include <QColor>
#include <QWidget>

namespace veltrano {

// A container drawn as a filled rounded rectangle: the console's panels and blocks. Its children
// are laid out by the layout the owner gives it.
class RoundedPanel : public QWidget {
public:
    RoundedPanel(QColor fill, qreal cornerRadius, QWidget* parent = nullptr);

    void setFill(const QColor& fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    qreal cornerRadius_;
};

}  // namespace veltrano
