/*
 * Lets the operator type an account's new password twice, checks the pair, and hands it to the
 * model, which answers through a callback. saving_ is the state that ties the methods together: it
 * is set before the model is called and cleared first thing in the callback, and while it is set a
 * second save, a cancel and a window close are all refused. A failure leaves the sheet open with
 * its message; a success empties both fields and accepts the dialog.
 */
#include "admin/PasswordSheet.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/AdminWidgets.h"
#include "app/VeltranoModel.h"
#include "protocol/TextRules.h"
#include "style/ElidedLabel.h"
#include "style/Palette.h"
#include "style/SoftButtonStyle.h"

namespace veltrano {

namespace {

constexpr int sheetWidth = 450;
constexpr int passwordSheetSpacing = 16;
constexpr int passwordSheetPadding = 24;

// An exception_ptr cannot be read directly, so it is thrown again here to reach its message. The
// pointer must not be null; the save callback tests it first.
QString describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Erro desconhecido.");
    }
}

}  // namespace

PasswordSheet::PasswordSheet(VeltranoModel& model, std::string user, QWidget* parent)
    : QDialog(parent), model_(model), user_(std::move(user)) {
    setObjectName("passwordSheet");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colors::panel());
    setPalette(palette);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(passwordSheetPadding, passwordSheetPadding, passwordSheetPadding, passwordSheetPadding);
    column->setSpacing(passwordSheetSpacing);
    auto* title = new ElidedLabel(this);
    title->setFont(textFont(TextStyle::title2, Weight::bold));
    title->setText(QStringLiteral("Senha de ") + qt(shownText(user_)));
    column->addWidget(title);
    column->addWidget(helpLabel(QStringLiteral("Use pelo menos 10 caracteres. A senha não será exibida após salvar."),
                                TextStyle::body, this));
    secret_ = roundedField(QStringLiteral("Nova senha"), this);
    secret_->setObjectName("newPassword");
    secret_->setEchoMode(QLineEdit::Password);
    column->addWidget(secret_);
    confirmation_ = roundedField(QStringLiteral("Confirmar senha"), this);
    confirmation_->setObjectName("confirmPassword");
    confirmation_->setEchoMode(QLineEdit::Password);
    column->addWidget(confirmation_);
    error_ = textLabel(QString(), TextStyle::caption, this);
    error_->setObjectName("passwordError");
    error_->setWordWrap(true);
    setColor(*error_, QColor(255, 159, 10));
    column->addWidget(error_);

    auto* row = new QHBoxLayout;
    cancel_ = new QPushButton(QStringLiteral("Cancelar"), this);
    cancel_->setObjectName("cancelPassword");
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter in a text field would
    // then press one of them. With this off on both buttons, cancelling and saving each take a
    // deliberate press.
    cancel_->setAutoDefault(false);
    row->addWidget(cancel_);
    row->addStretch();
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0);  // turning, with no end known
    progress_->setFixedWidth(60);
    progress_->setTextVisible(false);
    progress_->hide();
    row->addWidget(progress_);
    save_ = new QPushButton(QStringLiteral("Salvar senha"), this);
    save_->setObjectName("savePassword");
    save_->setAutoDefault(false);
    SoftButtonStyle::setKind(*save_, "prominent");
    row->addWidget(save_);
    column->addLayout(row);

    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(save_, &QPushButton::clicked, this, [this] { savePassword(); });
}

// Counts characters and not bytes, so an accented letter that takes two bytes in UTF-8 does not
// count as two toward the minimum.
bool PasswordSheet::acceptable(const std::optional<std::string>& user, const std::string& secret,
                               const std::string& confirmation) {
    return user && secret == confirmation && characterCount(secret) >= VeltranoModel::shortestPassword;
}

void PasswordSheet::savePassword() {
    // Disabling the button does not cover this public method, so a direct call during a save is
    // stopped here.
    if (saving_) return;
    const std::string secret = secret_->text().toStdString();
    if (!acceptable(user_, secret, confirmation_->text().toStdString())) {
        error_->setText(QString::fromUtf8(mismatchText));
        return;
    }
    // Set before the model is called: if the callback ran at once, setting it afterwards would
    // leave the sheet locked after the save had ended.
    setSaving(true);
    // Becomes null if the sheet is destroyed, for instance with its parent, before the answer
    // arrives; the callback then does nothing.
    QPointer<PasswordSheet> self(this);
    model_.setPassword(user_, secret, [self](std::exception_ptr failure) {
        if (!self) return;
        self->setSaving(false);
        // Both fields keep their text on failure, so the same password can be tried again without
        // retyping it.
        if (failure) {
            self->error_->setText(describe(failure));
            return;
        }
        self->secret_->clear();
        self->confirmation_->clear();
        self->accept();
    });
}

void PasswordSheet::setSaving(bool saving) {
    saving_ = saving;
    cancel_->setEnabled(!saving);
    save_->setEnabled(!saving);
    progress_->setVisible(saving);
}

// Escape arrives here as well as the cancel button, so the check on saving_ covers both.
void PasswordSheet::reject() {
    if (saving_) return;
    secret_->clear();
    confirmation_->clear();
    QDialog::reject();
}

void PasswordSheet::closeEvent(QCloseEvent* event) {
    if (saving_) {
        event->ignore();
        return;
    }
    // For a visible dialog Qt's handler calls reject(), so closing the window empties the fields
    // too.
    QDialog::closeEvent(event);
}

}  // namespace veltrano
