/*
 * Flattens a configuration into a list of account ids, a list of channels and one byte of rights
 * per pair, then paints them as a grid. The rights lie row after row, so a pair is found at row *
 * channels + column, and the three lists have to be replaced together. Positions come from a few
 * small functions on fixed widths and font heights, which the size hint, the letter rectangles and
 * the painting share; a change to one of them moves all three alike.
 */
#include "ui/CentralRights.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

#include "protocol/CentralConfiguration.h"
#include "protocol/TextRules.h"
#include "style/Palette.h"
#include "style/TextStyle.h"
#include "ui/AccessibleControls.h"

namespace veltrano {

namespace {

constexpr int columnSpacing = 6;  // between the name and the first channel, and between channels
constexpr int titleSpacing = 4;   // between a channel's name and its letters
constexpr int letterSpacing = 6;  // between "F" and "O"

QFont nameFont() { return textFont(TextStyle::headline); }
QFont titleFont() { return textFont(TextStyle::caption); }
QFont letterFont() { return textFont(TextStyle::caption, Weight::bold); }

}  // namespace

CentralRights::CentralRights(QWidget* parent) : QWidget(parent) {
    installAccessibleControls();
    setObjectName("rightsGrid");
}

// Builds the new lists on the side and swaps them in only if something differs, so calling it
// again with equal data costs a comparison and no repaint.
void CentralRights::setConfiguration(const CentralConfiguration& configuration) {
    std::vector<std::string> ids;
    std::vector<unsigned char> rights;
    auto channels = configuration.allGroups();
    // An upper bound: accounts skipped as duplicates leave part of it unused.
    rights.reserve(configuration.accounts.size() * channels.size());
    for (const auto& account : configuration.accounts) {
        // An id given twice is shown once, as the first account with it.
        if (std::find(ids.begin(), ids.end(), account.id) != ids.end()) continue;
        // The id and its full row of rights are added together, after the duplicate test;
        // otherwise the rows below would be read with the wrong rights.
        ids.push_back(account.id);
        for (const auto& channel : channels) {
            // A channel the account has no entry for counts as neither talk nor listen.
            const auto found = account.groups.find(channel);
            const bool talk = found != account.groups.end() && found->second.talk;
            const bool listen = found != account.groups.end() && found->second.listen;
            // Talk alone gives 1, listen alone 2, both 3. right() and paintEvent test the same two
            // bits.
            rights.push_back(static_cast<unsigned char>((talk ? 1 : 0) | (listen ? 2 : 0)));
        }
    }
    if (ids == ids_ && channels == channels_ && rights == rights_) return;
    // Only the counts matter to the size, as names are elided to fixed widths: a renamed account
    // needs a repaint but no new layout. It has to be worked out before the moves below overwrite
    // the old lists.
    const bool resized = ids.size() != ids_.size() || channels.size() != channels_.size();
    ids_ = std::move(ids);
    channels_ = std::move(channels);
    rights_ = std::move(rights);
    if (resized) updateGeometry();
    update();
}

int CentralRights::titleHeight() const { return QFontMetrics(titleFont()).height() + 4; }

// A letter's box as a label lays it out: its text's bounds rounded up to whole pixels.
QSize CentralRights::letterSize(QChar letter) {
    return QFontMetrics(letterFont()).boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, QString(letter)).size();
}

int CentralRights::letterHeight() const { return letterSize(QChar('F')).height(); }

int CentralRights::rowHeight() const {
    const int cell = titleHeight() + titleSpacing + letterHeight();
    return std::max(QFontMetrics(nameFont()).height(), cell);
}

// Column 0 starts at 150 + 6 = 156 and column 1 at 156 + 96 = 252.
int CentralRights::cellLeft(int column) const { return nameWidth + columnSpacing + column * (cellWidth + columnSpacing); }

// The width is where one more column would start: for two channels 156 + 2 * 96 = 348, which
// leaves the usual gap after the last cell. Without rows the height is 0, since the gap count of
// rows - 1 would turn negative.
QSize CentralRights::sizeHint() const {
    const int rows = int(ids_.size());
    const int height = rows > 0 ? rows * rowHeight() + (rows - 1) * rowSpacing : 0;
    return {cellLeft(int(channels_.size())), height};
}

// Centres the two letters as one group. If "F" is 6 wide and "O" 8, the group takes 6 + 6 + 8 =
// 20, so in column 0 it starts at 156 + 35 = 191 and "O" at 203.
QRect CentralRights::letterRect(int row, int column, bool talk) const {
    const int talkWidth = letterSize(QChar('F')).width();
    const int listenWidth = letterSize(QChar('O')).width();
    const int left = cellLeft(column) + (cellWidth - (talkWidth + letterSpacing + listenWidth)) / 2;
    const int top = row * (rowHeight() + rowSpacing) + titleHeight() + titleSpacing;
    return talk ? QRect(left, top, talkWidth, letterHeight())
                : QRect(left + talkWidth + letterSpacing, top, listenWidth, letterHeight());
}

void CentralRights::paintEvent(QPaintEvent* event) {
    // Also protects the clamps below: with no rows their upper bound would be -1, under the lower
    // bound of 0, which std::clamp does not allow.
    if (ids_.empty()) return;
    QPainter painter(this);
    const QRect area = event->rect();
    const int pitch = rowHeight() + rowSpacing;
    // The gap under a row counts as part of it. With a pitch of 52, an area from 60 to 130 covers
    // rows 1 and 2.
    const int firstRow = std::clamp(area.top() / pitch, 0, rows() - 1);
    const int lastRow = std::clamp(area.bottom() / pitch, 0, rows() - 1);
    // The first column is included, the last is one past the end. An area from x 300 to 500 gives
    // 150 / 96 = 1 and 350 / 96 + 1 = 4, so columns 1 to 3 are painted. Clamping to columns()
    // rather than one less lets a table without channels, or an area to the right of it, end up
    // with an empty loop.
    const int firstColumn = std::clamp((area.left() - nameWidth) / (cellWidth + columnSpacing), 0, columns());
    const int lastColumn = std::clamp((area.right() - nameWidth) / (cellWidth + columnSpacing) + 1, firstColumn, columns());
    const QFontMetrics names(nameFont());
    const QFontMetrics titles(titleFont());
    for (int row = firstRow; row <= lastRow; ++row) {
        const int top = row * pitch;
        if (area.left() < nameWidth) {
            painter.setFont(nameFont());
            painter.setPen(colors::primaryText());
            const QString name = names.elidedText(QString::fromStdString(shownText(ids_[std::size_t(row)])), Qt::ElideRight, nameWidth);
            painter.drawText(QRect(0, top, nameWidth, rowHeight()), Qt::AlignLeft | Qt::AlignVCenter, name);
        }
        for (int column = firstColumn; column < lastColumn; ++column) {
            painter.setFont(titleFont());
            painter.setPen(colors::primaryText());
            const QString title =
                titles.elidedText(QString::fromStdString(shownText(channels_[std::size_t(column)])), Qt::ElideRight, cellWidth);
            painter.drawText(QRect(cellLeft(column), top, cellWidth, titleHeight()), Qt::AlignCenter, title);
            const unsigned char rights = rights_[std::size_t(row) * channels_.size() + std::size_t(column)];
            painter.setFont(letterFont());
            // A right that is off is drawn in grey rather than left out, so the letters keep their
            // places.
            painter.setPen((rights & 1) ? colors::talkColor() : colors::gray());
            painter.drawText(letterRect(row, column, true), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("F"));
            painter.setPen((rights & 2) ? colors::listenColor() : colors::gray());
            painter.drawText(letterRect(row, column, false), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("O"));
        }
    }
}

}  // namespace veltrano
