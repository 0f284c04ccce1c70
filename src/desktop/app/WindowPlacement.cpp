#include "app/WindowPlacement.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

#include "app/Settings.h"

namespace veltrano {

WindowPlacement::WindowPlacement(QWidget& window, Settings& settings)
    : QObject(&window), window_(window), settings_(settings) {
    pending_.setSingleShot(true);
    pending_.setInterval(saveDelay);
    connect(&pending_, &QTimer::timeout, this, &WindowPlacement::save);
    // A quit through exit() closes no window: this is the one place it is seen.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &WindowPlacement::save);
    window_.installEventFilter(this);
}

void WindowPlacement::place() {
    std::vector<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->availableGeometry());
    // New windows open on the primary screen.
    const QScreen* opening = QGuiApplication::primaryScreen();
    place(areas, opening ? opening->availableGeometry() : QRect());
}

void WindowPlacement::place(const std::vector<QRect>& availableAreas, const QRect& openingArea) {
    const QSize minimum = window_.minimumSize();
    std::optional<QRect> geometry = geometryFromText(settings_.text(Settings::mainWindowFrame));
    if (geometry) geometry = restorableGeometry(*geometry, availableAreas, minimum);
    if (!geometry && openingArea.isValid()) {
        geometry = firstOpenGeometry(openingArea, minimum);
        framedArea_ = openingArea;
        opened_ = geometry;
    }
    // setGeometry, not move: it places the client area, as the stored rectangle is.
    if (geometry) window_.setGeometry(*geometry);
}

void WindowPlacement::fitFrame() {
    const QRect area = *framedArea_;
    framedArea_.reset();
    window_.windowHandle()->removeEventFilter(this);
    // Resized already (by the user, or by the window manager to fit it): its size is chosen.
    if (window_.size() != opened_->size()) return;
    const QRect client = window_.geometry();
    const QRect frame = window_.frameGeometry();
    if (area.contains(frame)) return;
    const QMargins decorations(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                               frame.bottom() - client.bottom());
    opened_ = firstOpenGeometry(area.marginsRemoved(decorations), window_.minimumSize());
    window_.setGeometry(*opened_);
}

void WindowPlacement::save() {
    pending_.stop();
    // Before the window was ever shown its geometry is only what this placement gave it.
    if (!window_.testAttribute(Qt::WA_WState_Created)) return;
    const QRect normal = window_.normalGeometry();
    if (!normal.isValid()) return;
    // Still where the first-open rule put it: that is no place the user chose, and a place kept from
    // a monitor absent today stays for the day it is back.
    if (opened_ && normal == *opened_) return;
    opened_.reset();
    const std::string text = geometryText(normal);
    if (settings_.text(Settings::mainWindowFrame) == text) return;
    settings_.setText(Settings::mainWindowFrame, text);
    // A place not remembered costs the next start the first-open place, no more: the store's
    // failure is not the operator's concern here.
    (void)settings_.sync();
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (window_.isVisible()) pending_.start();
            break;
        case QEvent::Hide:
            save();
            break;
        case QEvent::Show:
            if (framedArea_ && window_.windowHandle()) window_.windowHandle()->installEventFilter(this);
            break;
        default:
            break;
        }
    } else if (framedArea_ && watched == window_.windowHandle() && event->type() == QEvent::Expose &&
               window_.windowHandle()->isExposed()) {
        // The window manager has framed the window by the time it is first exposed.
        fitFrame();
    }
    return QObject::eventFilter(watched, event);
}

QRect firstOpenGeometry(const QRect& available, QSize minimum) {
    const QSize size = WindowPlacement::preferredSize.boundedTo(available.size()).expandedTo(minimum);
    // On a screen smaller than the minimum the window keeps to the top-left corner, where its title
    // bar stays in reach.
    const int x = available.left() + std::max(0, (available.width() - size.width()) / 2);
    const int y = available.top() + std::max(0, (available.height() - size.height()) / 2);
    return {QPoint(x, y), size};
}

std::optional<QRect> restorableGeometry(const QRect& stored, const std::vector<QRect>& availableAreas, QSize minimum) {
    if (stored.width() < minimum.width() || stored.height() < minimum.height()) return std::nullopt;
    const bool fits = std::any_of(availableAreas.begin(), availableAreas.end(),
                                  [&](const QRect& area) { return area.contains(stored); });
    if (!fits) return std::nullopt;
    return stored;
}

std::string geometryText(const QRect& geometry) {
    const auto signedNumber = [](int value) {
        return std::string(value < 0 ? "-" : "+") + std::to_string(std::abs(static_cast<long long>(value)));
    };
    return std::to_string(geometry.width()) + "x" + std::to_string(geometry.height()) + signedNumber(geometry.x()) +
           signedNumber(geometry.y());
}

std::optional<QRect> geometryFromText(const std::string& text) {
    // Digits bounded so that every number fits an int; a desktop is far smaller.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,5})x(\\d{1,5})([+-]\\d{1,6})([+-]\\d{1,6})$"));
    const QRegularExpressionMatch match = form.match(QString::fromStdString(text));
    if (!match.hasMatch()) return std::nullopt;
    const QRect geometry(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
                         match.captured(2).toInt());
    if (geometry.isEmpty()) return std::nullopt;
    return geometry;
}

}  // namespace veltrano
