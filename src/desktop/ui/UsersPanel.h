#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "style/RoundedPanel.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace veltrano {

class PressToTalkSurface;
class StatusDot;
class SymbolView;
class VeltranoModel;
struct AudioLevelSettings;

// One user of the side panel: the check box that adds the user to the collective talk, and the
// name, held to talk to that user alone, with the online dot and the speaking and direct-talk marks.
class UserRow : public RoundedPanel {
public:
    // Drawn by its first refresh.
    UserRow(VeltranoModel& model, std::string user, QWidget* parent = nullptr);

    // Redraws the row when anything it shows changed; `direct`: the user is one of the direct
    // users. Whether it redrew.
    bool refresh(bool direct);

    const std::string& user() const { return user_; }
    std::string target() const { return "user:" + user_; }
    std::string source() const { return "mouse:user:" + user_; }

    // The check box: only for a direct user, and not while a talk request stands.
    static bool checkEnabled(bool talkRequested, bool direct);
    // The name: any direct user while connected, online or not, talking or not, so a held or
    // latched direct talk can always be let go.
    static bool holdEnabled(bool connected, bool direct);

    QAbstractButton& checkBox() { return *check_; }
    bool checked() const;
    PressToTalkSurface& surface() { return *surface_; }
    QLabel& nameLabel() { return *name_; }
    StatusDot& onlineDot() { return *dot_; }
    QWidget& speakingMark();
    QWidget& directMark();
    bool highlighted() const { return highlighted_; }

private:
    // Everything the row shows, as last drawn.
    struct Look {
        bool direct = false;
        bool selected = false;
        bool speaking = false;
        bool directTalk = false;
        bool online = false;
        bool talkRequested = false;
        bool connected = false;
        std::string shown;
        bool operator==(const Look&) const = default;
    };

    VeltranoModel& model_;
    const std::string user_;
    std::optional<Look> look_;
    QAbstractButton* check_;
    QWidget* hold_;
    StatusDot* dot_;
    QLabel* name_;
    SymbolView* speaking_;
    SymbolView* direct_;
    PressToTalkSurface* surface_;
    bool highlighted_ = false;
};

// The console's side panel: the users this participant may talk to directly and the users heard,
// one row each (kept per user, so a held name survives any change of the list), the program feed
// with its level, and the last voice heard.
class UsersPanel : public RoundedPanel {
public:
    static constexpr const char* emptyText = "Nenhum destino individual autorizado.";
    static constexpr double defaultProgramDB = -6;
    static constexpr int programMinimumDB = -40;
    static constexpr int programMaximumDB = 6;

    explicit UsersPanel(VeltranoModel& model, QWidget* parent = nullptr);

    void refresh();

    // The feed the picker shows: the chosen one while the central still offers it, else "" ("Desligado").
    static std::string programSelection(const std::optional<std::string>& chosen, const std::vector<std::string>& feeds);
    // A level as stored: the nearest whole decibel, halves away from zero.
    static double wholeDecibels(double value);

    std::vector<UserRow*> rows() const;
    UserRow* row(const std::string& user) const;
    // Rows drawn since the panel was made, the first drawing of a new row included: a change that
    // concerns one user redraws that user's row alone.
    std::size_t rowRedraws() const { return rowRedraws_; }
    QLabel& emptyLabel() { return *empty_; }
    QWidget& programSection() { return *program_; }
    QComboBox& programPicker() { return *picker_; }
    QSlider& programLevel() { return *level_; }
    QWidget& programLevelRow() { return *levelRow_; }
    QLabel& lastSpeaker() { return *lastSpeaker_; }

private:
    QWidget* buildProgram();
    void refreshRows();
    void placeRows(const std::vector<std::string>& users);
    void refreshProgram();
    void programChosen(int index);
    void programLevelMoved(int tenths);

    VeltranoModel& model_;
    QVBoxLayout* list_ = nullptr;
    QLabel* empty_ = nullptr;
    std::map<std::string, UserRow*> rows_;
    std::vector<std::string> order_;
    std::size_t rowRedraws_ = 0;
    QWidget* program_ = nullptr;
    QComboBox* picker_ = nullptr;
    QWidget* levelRow_ = nullptr;
    QSlider* level_ = nullptr;
    QLabel* lastSpeaker_ = nullptr;
};

}  // namespace veltrano
