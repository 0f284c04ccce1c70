#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace veltrano {

class VeltranoModel;
struct AudioLevelSettings;

// One row of the levels page: the title and the value text above a slider. The slider moves in
// `steps` positions per unit; what it reports is the owner's to round before storing.
class LevelRow : public QWidget {
public:
    LevelRow(const QString& title, int lowest, int highest, int steps, QWidget* parent = nullptr);

    // What the slider reports while the operator moves it, in units.
    std::function<void(double)> moved;

    // The value shown; the slider is left alone while held.
    void display(double value, const QString& text);

    QLabel& valueText() { return *value_; }
    QSlider& slider() { return *slider_; }
    // Moves the slider as a hand would: the value is reported as the operator's.
    void moveTo(double value);

private:
    int steps_;
    int shown_ = 0;
    QLabel* value_;
    QSlider* slider_;
};

// The "Níveis" tab: this computer's microphone gain, listening volume, minimum audio reserve, and
// per-channel listening volume and send gain, all in the model's audioLevels (which applies,
// stores and sends them). Levels are whole decibels, the reserve a multiple of 20 ms. A change the
// model could not store is said under the title (levelsStatus).
class AudioLevelsView : public QWidget {
public:
    static constexpr const char* unsupportedText =
        "Conecte ao TOLV VELTRANO Servidor 0.5 para ajustar canais individualmente. Os níveis gerais já funcionam.";

    explicit AudioLevelsView(VeltranoModel& model, QWidget* parent = nullptr);

    void refresh();

    // "Mudo" at or below -60 dB, otherwise the signed whole decibels; a value that rounds to zero
    // from below reads "+0 dB", never "-0 dB". Not a number reads as 0 dB.
    static QString levelText(double decibels);
    // "Automática" without a reserve or below 1 ms, otherwise whole milliseconds.
    static QString reserveText(std::optional<double> milliseconds);
    // The reserve a slider position stores: the nearest multiple of 20 ms, halves away from zero.
    static double reserveStep(double milliseconds);
    // A channel's levels; a channel without an entry reads 0 dB.
    static double receiveOf(const AudioLevelSettings& settings, const std::string& channel);
    static double sendOf(const AudioLevelSettings& settings, const std::string& channel);

    // What the page is given: the channels (the permissions' names, sorted), those one may talk
    // and listen on, and whether the central takes per-channel levels.
    struct Inputs {
        std::vector<std::string> groups;
        std::set<std::string> canTalk;
        std::set<std::string> canListen;
        bool supported = false;
    };
    static Inputs inputsOf(const VeltranoModel& model);

    LevelRow& microphone() { return *microphone_; }
    LevelRow& output() { return *output_; }
    LevelRow& reserve() { return *reserve_; }
    QLabel& unsupportedNote() { return *unsupported_; }
    QLabel& statusText() { return *status_; }
    QPushButton& resetButton() { return *reset_; }
    std::vector<std::string> channelBoxes() const { return order_; }
    LevelRow* receive(const std::string& channel) const;
    LevelRow* send(const std::string& channel) const;

private:
    void refreshChannels(const Inputs& inputs);
    void write(const std::function<void(AudioLevelSettings&)>& change);

    VeltranoModel& model_;
    LevelRow* microphone_ = nullptr;
    LevelRow* output_ = nullptr;
    LevelRow* reserve_ = nullptr;
    QLabel* unsupported_ = nullptr;
    QLabel* status_ = nullptr;
    QVBoxLayout* channels_ = nullptr;
    struct ChannelBox {
        QGroupBox* box;
        LevelRow* receive;
        LevelRow* send;
    };
    std::map<std::string, ChannelBox> boxes_;
    std::vector<std::string> order_;
    QPushButton* reset_ = nullptr;
};

}  // namespace veltrano
