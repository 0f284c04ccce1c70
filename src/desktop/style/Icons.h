#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace veltrano {

// Our own small icon set, drawn with QPainter in any colour and size: one symbol for every one the
// views name. Each is drawn into a square centred in the given box.
enum class Symbol {
    none,
    waveformCircleFill,  // the brand mark's stand-in
    chevronLeft,
    chevronRight,
    chevronDown,
    lockFill,
    lock,
    lockOpen,
    micFill,
    antennaRadiowaves,  // "antenna.radiowaves.left.and.right"
    wifi,
    globe,
    person,
    arrowRight,
    // The channel tiles, the side panel and the tray menu.
    headphones,
    starFill,
    shieldLeftHalfFilled,  // "shield.lefthalf.filled"
    waveform,
    checkmarkSquareFill,   // "checkmark.square.fill"
    square,
    speakerWave1,          // "speaker.wave.1"
    circleFill,
    circle,
    trash,  // delete a row: a bin with a lid
};

void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color);
// The symbol as a pixmap of `size` logical pixels at `devicePixelRatio`.
QPixmap symbolPixmap(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio = 1.0);

// A symbol shown on its own, like a label: its colour and size are the owner's to change.
class SymbolView : public QWidget {
public:
    SymbolView(Symbol symbol, QColor color, int size, QWidget* parent = nullptr);

    void setSymbol(Symbol symbol);
    void setColor(const QColor& color);
    Symbol symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol symbol_;
    QColor color_;
};

}  // namespace veltrano
