#pragma once

#include <QWidget>

namespace veltrano {

// The logo: the image "BrandIcon.png" beside the executable, scaled to fit with its aspect ratio
// kept, or, where there is none or it does not load, our green waveform disc. It has no size of its
// own: the place that shows it gives it one.
class BrandMark : public QWidget {
public:
    static constexpr const char* imageName = "BrandIcon.png";

    explicit BrandMark(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace veltrano
