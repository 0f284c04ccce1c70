/*
 * Builds the panel that hands a join link to a phone as a QR code, with instructions, a warning
 * naming the user, and buttons to copy the link or close. The constructor lays everything out
 * once: it has the link encoded into an image and rescales that image for the screen. If encoding
 * fails, the code is left out and the rest still appears. Afterwards only the two buttons and the
 * Return key act; closing always goes through the caller's callback, as the sheet never hides
 * itself.
 */
#include "admin/QRCodeSheet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include <qrencode.h>

#include <algorithm>
#include <memory>

#include "admin/AdminWidgets.h"
#include "protocol/TextRules.h"
#include "style/ElidedLabel.h"
#include "style/Icons.h"
#include "style/Palette.h"
#include "style/RoundedPanel.h"

namespace veltrano {

namespace {

constexpr int qrSheetSpacing = 18;
constexpr int qrSheetPadding = 26;
constexpr int codePadding = 14;
constexpr int instructionSpacing = 6;

// The encoder allocates the code and its data together, so QRcode_free must release them rather
// than delete.
struct CodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// instruction() uses both values twice, to lay out a line and to work out the room left for its
// text.
constexpr int symbolSide = 16;
constexpr int symbolSpacing = 8;

// The narrowest width at which `text` still takes as few lines as at `room`: the lines come out
// even instead of the last one holding a single word.
int balancedWidth(const QString& text, const QFont& font, int room) {
    const QFontMetrics metrics(font);
    const auto height = [&](int width) { return metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text).height(); };
    // This is a height in pixels, not a count; with one font, equal heights mean equally many
    // lines.
    const int lines = height(room);
    int narrow = room / 2;
    int wide = room;
    // Binary search that keeps `wide` at a width known to need no more lines than `room`. The
    // lower bound is never measured itself, so the result stays above half the room: with 364 the
    // first try is 273, and a very short text ends at 183.
    while (wide - narrow > 1) {
        const int middle = (narrow + wide) / 2;
        (height(middle) > lines ? narrow : wide) = middle;
    }
    return wide;
}

QWidget* instruction(QIcon icon, const QString& text, const QColor& color, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(symbolSpacing);
    auto* symbol = new QLabel(line);
    symbol->setPixmap(icon.pixmap(QSize(symbolSide, symbolSide), parent->devicePixelRatioF()));
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* label = textLabel(text, TextStyle::callout, line);
    label->setWordWrap(true);
    setColor(*label, color);
    // The room is 440 - 2 * 26 - 16 - 8 = 364 pixels. The measuring uses the label's own font, so
    // the label has to exist first.
    label->setMaximumWidth(balancedWidth(text, label->font(), QRCodeSheet::width - 2 * qrSheetPadding - symbolSide - symbolSpacing));
    row->addWidget(label, 1);
    row->addStretch();
    return line;
}

QIcon lockIcon(const QColor& color) {
    QIcon icon;
    icon.addPixmap(symbolPixmap(Symbol::lock, color, 16, 2.0));
    return icon;
}

}  // namespace

std::optional<QImage> QRCodeSheet::image(const std::string& text) {
    // Version 0 lets the library pick the smallest code that holds the text. The length is passed
    // along, so the bytes need no terminator; an empty text gives null just as one that is too
    // long does.
    std::unique_ptr<QRcode, CodeDeleter> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
    if (!code) return std::nullopt;
    // The smallest code has 21 modules a side: with the border that is 29, so the image is 290
    // pixels wide and the first module starts at pixel 40.
    const int modules = code->width + 2 * quietModules;
    QImage made(modules * moduleSide, modules * moduleSide, QImage::Format_RGB32);
    made.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The low bit of each byte is the module's colour; the others describe its role.
            if (!(code->data[y * code->width + x] & 1)) continue;
            const int left = (x + quietModules) * moduleSide;
            const int top = (y + quietModules) * moduleSide;
            for (int row = top; row < top + moduleSide; ++row) {
                auto* line = reinterpret_cast<QRgb*>(made.scanLine(row));
                std::fill(line + left, line + left + moduleSide, qRgb(0, 0, 0));
            }
        }
    }
    return made;
}

// The arguments have been moved into the members by the time the body runs, so it must read user_
// and link_ instead.
QRCodeSheet::QRCodeSheet(std::string user, std::string link, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), user_(std::move(user)), link_(std::move(link)), onClose_(std::move(onClose)) {
    setObjectName("qrCodeSheet");
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(qrSheetPadding, qrSheetPadding, qrSheetPadding, qrSheetPadding);
    column->setSpacing(qrSheetSpacing);
    column->setAlignment(Qt::AlignHCenter);

    auto* title = textLabel(QStringLiteral("Entrar com o celular"), TextStyle::title2, this, Weight::bold);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* name = new ElidedLabel(this);
    name->setFont(textFont(TextStyle::headline));
    name->setAlignment(Qt::AlignCenter);
    name->setText(qt(shownText(user_)));
    name->setObjectName("qrUser");
    setColor(*name, colors::secondaryText());
    column->addWidget(name);

    if (const auto picture = image(link_)) {
        auto* plate = new RoundedPanel(Qt::white, 16, this);
        plate->setObjectName("qrCode");
        auto* inner = new QVBoxLayout(plate);
        inner->setContentsMargins(codePadding, codePadding, codePadding, codePadding);
        auto* pixels = new QLabel(plate);
        // Hard module edges and every module the same whole number of pixels: the code takes the
        // largest such size that fits the square, centred on its white.
        const int modules = picture->width() / moduleSide;
        // For 29 modules 300 / 29 gives 10 pixels each, a side of 290; for 45 it gives 6 and 270.
        // Even the largest code, 177 + 8 = 185 modules, still gets 1.
        const int side = modules * std::max(1, codeSide / modules);
        pixels->setPixmap(QPixmap::fromImage(picture->scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
        pixels->setAlignment(Qt::AlignCenter);
        pixels->setFixedSize(codeSide, codeSide);
        inner->addWidget(pixels);
        // Stays null when the link could not be encoded, so callers of code() must expect that.
        code_ = plate;
        column->addWidget(plate, 0, Qt::AlignHCenter);
    }

    auto* instructions = new QWidget(this);
    auto* lines = new QVBoxLayout(instructions);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(instructionSpacing);
    const QColor text = colors::primaryText();
    lines->addWidget(instruction(adminIcon(AdminSymbol::camera, text),
                                 QStringLiteral("Abra a câmera do iPhone ou Android e aponte para o código."), text, instructions));
    lines->addWidget(instruction(adminIcon(AdminSymbol::handTap, text),
                                 QStringLiteral("Toque no aviso \"Abrir no TOLV VELTRANO\". O app entra sozinho."), text,
                                 instructions));
    const QColor orange(255, 159, 10);
    auto* warning = instruction(lockIcon(orange),
                                QStringLiteral("Este código é a chave pessoal de ") + qt(shownText(user_)) +
                                    QStringLiteral(": mostre só para essa pessoa."),
                                orange, instructions);
    warning->setObjectName("qrWarning");
    lines->addWidget(warning);
    column->addWidget(instructions);

    auto* buttons = new QHBoxLayout;
    copy_ = new QPushButton(QStringLiteral("Copiar link"), this);
    copy_->setObjectName("copyLink");
    // Inside a dialog a focused auto-default button would take Return for itself; this leaves
    // Return to the close button.
    copy_->setAutoDefault(false);
    connect(copy_, &QPushButton::clicked, this, [this] { copyLink(); });
    buttons->addWidget(copy_);
    buttons->addStretch();
    close_ = new QPushButton(QStringLiteral("Fechar"), this);
    close_->setObjectName("closeQr");
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    buttons->addWidget(close_);
    column->addLayout(buttons);
}

void QRCodeSheet::copyLink() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* data = new QMimeData;
    data->setText(qt(link_));
    // The clipboard takes ownership of the data, so it is not deleted here.
    clipboard->setMimeData(data);
}

// Key presses arrive here once the focused child has ignored them; returning without the base
// class leaves the event accepted, so it goes no further up.
void QRCodeSheet::keyPressEvent(QKeyEvent* event) {
    // Return is the sheet's default action, wherever the focus is.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (onClose_) onClose_();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace veltrano
