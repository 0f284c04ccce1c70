#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace veltrano {

// Hands one user's personal access to a phone: the join link as a QR code, short instructions, a
// copy button and a close button. The link is a key to the account, so the sheet says so, and it
// never shows the link as text.
class QRCodeSheet : public QWidget {
public:
    static constexpr int width = 440;
    static constexpr int codeSide = 300;     // the code's square on screen
    static constexpr int moduleSide = 10;    // pixels per module of the image
    static constexpr int quietModules = 4;   // white border readers need around the code

    QRCodeSheet(std::string user, std::string link, std::function<void()> onClose, QWidget* parent = nullptr);

    // The code of `text` at error correction M, each module 10 by 10 pixels, black on white inside
    // a quiet zone of 4 modules; nothing when the text does not fit in a QR code.
    static std::optional<QImage> image(const std::string& text);

    // "Copiar link": the clipboard then holds the link alone, as plain text.
    void copyLink();

    const std::string& user() const { return user_; }
    const std::string& link() const { return link_; }
    QWidget* code() const { return code_; }
    QPushButton& copyButton() { return *copy_; }
    QPushButton& closeButton() { return *close_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string user_;
    std::string link_;
    std::function<void()> onClose_;
    QWidget* code_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace veltrano
