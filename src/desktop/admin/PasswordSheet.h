#pragma once

#include <QDialog>

#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace veltrano {

class VeltranoModel;

// The sheet in which the operator sets one account's password. The key is derived off the main
// thread by the model; while it runs neither button nor any dismissal ends the sheet, so a save is
// never left without anyone to tell its outcome.
class PasswordSheet : public QDialog {
public:
    static constexpr const char* mismatchText = "As senhas devem coincidir e ter pelo menos 10 caracteres.";

    PasswordSheet(VeltranoModel& model, std::string user, QWidget* parent);

    // Whether "Salvar senha" may go to the model: an account, two equal texts, at least 10
    // characters as the user counts them.
    static bool acceptable(const std::optional<std::string>& user, const std::string& secret, const std::string& confirmation);

    // "Salvar senha": the pre-check, then the model's asynchronous save.
    void savePassword();
    bool saving() const { return saving_; }
    const std::string& user() const { return user_; }

    QLineEdit& secretField() { return *secret_; }
    QLineEdit& confirmationField() { return *confirmation_; }
    QLabel& errorLine() { return *error_; }
    QPushButton& cancelButton() { return *cancel_; }
    QPushButton& saveButton() { return *save_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setSaving(bool saving);

    VeltranoModel& model_;
    std::string user_;
    bool saving_ = false;
    QLineEdit* secret_;
    QLineEdit* confirmation_;
    QLabel* error_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QPushButton* save_;
};

}  // namespace veltrano
