#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "style/RoundedPanel.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QScrollArea;
class QSlider;

namespace veltrano {

class PressToTalkSurface;
class StatusDot;
class SymbolView;
class VeltranoModel;
struct AudioLevelSettings;

// Everything a user row shows of one user.
struct UserLook {
    bool direct = false;  // one of the direct users
    bool selected = false;
    bool speaking = false;
    bool directTalk = false;
    bool online = false;
    bool talkRequested = false;
    bool connected = false;
    std::string shown;

    // The marks beside the name, which narrow it.
    int marks() const { return int(speaking) + int(directTalk); }
    bool operator==(const UserLook&) const = default;
};

// One user of the side panel: the check box that adds the user to the collective talk, and the
// name, held to talk to that user alone, with the online dot and the speaking and direct-talk marks.
// The list keeps rows only for the users on screen and gives a row that scrolled away to another.
class UserRow : public RoundedPanel {
public:
    explicit UserRow(VeltranoModel& model, QWidget* parent = nullptr);

    // Shows `user` as `look`. Whether it redrew: nothing when it showed them so already.
    bool draw(const std::string& user, const UserLook& look);
    // The height the row needs at `width` as last drawn, found while it is hidden too, where the
    // layouts of a hidden widget do not hear of their contents' changes.
    int heightAt(int width);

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
    VeltranoModel& model_;
    std::string user_;
    std::optional<UserLook> look_;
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
// the program feed with its level, and the last voice heard. The list may hold every account of a
// central and as many voices heard besides, so it keeps a look per user and builds rows only for
// the users on screen, placed by hand at the height each needs; a row keeps its user while it stays
// on screen, and a held name keeps its row wherever the list moves it.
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

    // The users of the list, in order.
    const std::vector<std::string>& users() const { return order_; }
    // The rows built now, in the list's order: those on screen and a held one.
    std::vector<UserRow*> rows() const;
    // The row of `user`, while it has one.
    UserRow* row(const std::string& user) const;
    // Scrolls the list until `user`'s row is on screen; that row.
    UserRow* scrollTo(const std::string& user);
    QWidget& list() { return *content_; }
    // Looks changed since the panel was made, a new user's first included: a change that concerns
    // one user redraws that user's row alone, and only when it is on screen.
    std::size_t rowRedraws() const { return rowRedraws_; }
    // Rows made since the panel was made.
    std::size_t rowsBuilt() const { return rowsBuilt_; }
    QLabel& emptyLabel() { return *empty_; }
    QWidget& programSection() { return *program_; }
    QComboBox& programPicker() { return *picker_; }
    QSlider& programLevel() { return *level_; }
    QWidget& programLevelRow() { return *levelRow_; }
    QLabel& lastSpeaker() { return *lastSpeaker_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* buildProgram();
    void refreshRows();
    // Row heights at the list's width, then every row's place.
    void measure();
    int rowHeight(const UserLook& look);
    // The rows for the users on screen, made, drawn and placed; the others given back.
    void placeRows();
    // The keyboard in the list.
    UserRow* rowOf(QWidget* control) const;
    static std::vector<QWidget*> stopsOf(UserRow& row);
    // Into the user at `index` (or the nearest beyond it in `step`'s direction with a control): the
    // control at `column`, the first or the last when none is given.
    bool enterUser(std::ptrdiff_t index, int step, std::optional<std::size_t> column, bool last);
    bool enterView(bool forward);
    bool moveByUsers(UserRow& row, QWidget* control, int key);
    void focusFromKeyboard(QWidget* control, bool forward);
    void bringIntoView(UserRow& row);
    void refreshProgram();
    void programChosen(int index);
    void programLevelMoved(int tenths);

    static constexpr int listSpacing = 8;  // between two rows of the list

    VeltranoModel& model_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* empty_ = nullptr;
    UserRow* probe_ = nullptr;  // never shown: measures a row for a look
    std::vector<std::string> order_;
    std::vector<UserLook> looks_;  // by the order's index
    std::vector<int> tops_;        // by the order's index, and the list's height after the last
    std::map<std::string, std::size_t> index_;
    std::map<std::string, UserRow*> shown_;
    std::vector<UserRow*> spare_;
    std::map<std::pair<std::string, int>, int> heights_;  // by shown name and marks, at `measuredWidth_`
    int measuredWidth_ = -1;
    bool movingFocus_ = false;  // the list moving the focus itself, not the window's Tab chain
    std::size_t rowRedraws_ = 0;
    std::size_t rowsBuilt_ = 0;
    QWidget* program_ = nullptr;
    QComboBox* picker_ = nullptr;
    QWidget* levelRow_ = nullptr;
    QSlider* level_ = nullptr;
    QLabel* lastSpeaker_ = nullptr;
};

}  // namespace veltrano
