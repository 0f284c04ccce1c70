#pragma once

#include <QWidget>

#include <string>
#include <vector>

namespace veltrano {

struct CentralConfiguration;

// The central panel's rights table, painted: per account its name, then under every channel the
// channel's name and the letters "F" (talk) and "O" (listen), coloured when the right is on.
// Only the rows and channels in view are painted, so the largest configuration costs no more
// than a small one.
class CentralRights : public QWidget {
public:
    static constexpr int nameWidth = 150;
    static constexpr int cellWidth = 90;
    static constexpr int rowSpacing = 12;

    explicit CentralRights(QWidget* parent = nullptr);

    // Repaints only when what it shows changed.
    void setConfiguration(const CentralConfiguration& configuration);

    int rows() const { return int(ids_.size()); }
    int columns() const { return int(channels_.size()); }
    const std::string& account(int row) const { return ids_[std::size_t(row)]; }
    const std::string& channel(int column) const { return channels_[std::size_t(column)]; }
    // Whether a row's account may talk (or listen) on a channel.
    bool right(int row, int column, bool talk) const {
        return rights_[std::size_t(row) * channels_.size() + std::size_t(column)] & (talk ? 1 : 2);
    }
    // Where a row's letter of a channel is painted, in the table's own coordinates.
    QRect letterRect(int row, int column, bool talk) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int rowHeight() const;
    int titleHeight() const;
    int letterHeight() const;
    static QSize letterSize(QChar letter);
    int cellLeft(int column) const;

    std::vector<std::string> ids_;
    std::vector<std::string> channels_;
    // Per account and channel: bit 0 talk, bit 1 listen.
    std::vector<unsigned char> rights_;
};

}  // namespace veltrano
