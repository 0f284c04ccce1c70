#pragma once

#include <QColor>
#include <QWidget>

namespace veltrano {

// A small filled circle in one colour: connection and talk indicators.
class StatusDot : public QWidget {
public:
    explicit StatusDot(int diameter, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

}  // namespace veltrano
