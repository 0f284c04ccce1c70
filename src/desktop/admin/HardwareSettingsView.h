#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "admin/AdminPage.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace veltrano {

class ModelWatch;
class VeltranoModel;
struct AudioHardwareDevice;
struct HardwareRoute;

// One route's editing panel: kind, target, delete; device, input and output.
class RoutePanel : public QWidget {
public:
    RoutePanel(VeltranoModel& model, std::string id, QWidget* parent);

    void refresh(const HardwareRoute& route);
    const std::string& id() const { return id_; }
    QComboBox& kindPicker() { return *kind_; }
    QComboBox& targetPicker() { return *target_; }
    QLineEdit& feedField() { return *feed_; }
    QPushButton& removeButton() { return *remove_; }
    QComboBox& devicePicker() { return *device_; }
    QComboBox& inputPicker() { return *input_; }
    QComboBox& outputPicker() { return *output_; }

    // The target picker of a route of `kind` ("Escolha o canal" or "Escolha o usuário", the model's
    // choices, and a stored target no longer offered followed by " (não encontrado)").
    static admin::Options targetOptions(const VeltranoModel& model, const std::string& kind, const std::string& target);
    // "Selecione", then each device as "name · 2 IN / 8 OUT".
    static admin::Options deviceOptions(const std::vector<AudioHardwareDevice>& devices);
    // "Desligada", then "IN 1" ... (or "OUT 1" ...) up to the route's device's count; "Desligada"
    // alone when the device is not in the list.
    static admin::Options channelOptions(const std::vector<AudioHardwareDevice>& devices, const std::string& deviceUID,
                                         bool inputs);
    // The kind rule: another kind empties the target; the same kind changes nothing.
    static void chooseKind(HardwareRoute& route, const std::string& kind);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void edit(const std::function<void(HardwareRoute&)>& change);

    VeltranoModel& model_;
    std::string id_;
    QComboBox* kind_;
    QComboBox* target_;
    QLineEdit* feed_;
    QPushButton* remove_;
    QComboBox* device_;
    QComboBox* input_;
    QComboBox* output_;
};

// The central's audio bridge routes ("Áudio I/O" of a central): the routes edited in the model's
// list, saved, the device list refreshed, and the bridges started and stopped.
class HardwareSettingsView : public QWidget {
public:
    explicit HardwareSettingsView(VeltranoModel& model, QWidget* parent = nullptr);

    void refresh();
    ModelWatch& watch() { return *watch_; }

    std::vector<RoutePanel*> panels() const { return panels_; }
    QPushButton& refreshDevicesButton() { return *refreshDevices_; }
    QPushButton& addButton() { return *add_; }
    QPushButton& saveButton() { return *save_; }
    QPushButton& bridgeSwitch() { return *switch_; }
    QLabel& hardwareStatus() { return *status_; }

private:
    void syncPanels();

    VeltranoModel& model_;
    ModelWatch* watch_ = nullptr;
    QVBoxLayout* panelList_ = nullptr;
    std::vector<RoutePanel*> panels_;
    QPushButton* refreshDevices_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* switch_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace veltrano
