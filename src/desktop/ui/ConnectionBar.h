#pragma once

#include "style/RoundedPanel.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace veltrano {

class VeltranoModel;

// The console's connection bar: the invitation import, whose access is in use, the central's
// address and port while an invitation without password login is set, and "Desconectar" or
// "Reconectar".
class ConnectionBar : public RoundedPanel {
public:
    explicit ConnectionBar(VeltranoModel& model, QWidget* parent = nullptr);

    void refresh();

    QPushButton& importButton() { return *import_; }
    QLabel& userText() { return *user_; }
    QLineEdit& hostField() { return *host_; }
    QLineEdit& portField() { return *port_; }
    QPushButton& disconnectButton() { return *disconnect_; }
    QPushButton& reconnectButton() { return *reconnect_; }

private:
    VeltranoModel& model_;
    QPushButton* import_;
    QLabel* user_;
    QLineEdit* host_;
    QLineEdit* port_;
    QPushButton* disconnect_;
    QPushButton* reconnect_;
};

}  // namespace veltrano
