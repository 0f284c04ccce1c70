#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "ui/WindowParts.h"
#include "ui/WindowTabs.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace veltrano {

class ModelWatch;
class ParticipantConsole;
class SegmentedPicker;
class StatusDot;
class SymbolView;

// The root of the main window: the header (brand mark, title, connection state, tab picker), the
// start-up switches, the start-up status, the page of the selected tab in a scroll area, and the
// talk bar, over the window's dark background with its green glow. It keeps the selected tab in
// step with the model's navigationTab both ways, and ends a talk that is not latched when the tab
// changes or the window closes; losing the foreground tells the model.
class ContentView : public QWidget {
public:
    static constexpr const char* versionText = "TOLV · v0.11.0";

    ContentView(VeltranoModel& model, int initialTab, WindowParts parts = standardParts(), QWidget* parent = nullptr);
    ~ContentView() override;

    int tab() const { return tab_; }
    // A tab chosen by the picker or by one of the window's rules.
    void setTab(int tab);
    PageKind page() const { return page_; }
    QWidget* pageWidget() const { return pageWidget_; }
    ParticipantConsole* participant() const;

    // Reads the model again; normally run by the window's model watch.
    void refresh();
    ModelWatch& watch() { return *watch_; }
    // Runs the redraws still pending here and in the console.
    void flush();

    SegmentedPicker& picker() { return *picker_; }
    QLabel& subtitle() { return *subtitle_; }
    QLabel& onlineText() { return *online_; }
    QCheckBox& autoConnectToggle() { return *autoConnect_; }
    QCheckBox& startCentralToggle() { return *startCentral_; }
    QCheckBox& startAtLoginToggle() { return *startAtLogin_; }
    QLabel& startupStatus() { return *startupStatus_; }
    QWidget& latchedBanner() { return *latchedBanner_; }
    QLabel& latchedText() { return *latchedText_; }
    QPushButton& endTransmission() { return *endTransmission_; }
    QDialog* editorSheet() const { return sheet_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildSettingsRow();
    QWidget* buildTalkBar();
    void showPage();
    void lockSettingsChanged();
    void windowClosed();
    void refreshSheet();
    void endUnlatchedTalk();

    VeltranoModel& model_;
    WindowParts parts_;
    int tab_;
    PageKind page_;
    bool lockSettings_;
    QPointer<QWidget> watchedWindow_;
    ModelWatch* watch_;

    SegmentedPicker* picker_ = nullptr;
    QLabel* subtitle_ = nullptr;
    StatusDot* onlineDot_ = nullptr;
    QLabel* online_ = nullptr;
    QCheckBox* autoConnect_ = nullptr;
    QCheckBox* startCentral_ = nullptr;
    QCheckBox* startAtLogin_ = nullptr;
    QLabel* startupStatus_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* pageWidget_ = nullptr;
    QWidget* latchedBanner_ = nullptr;
    QLabel* latchedText_ = nullptr;
    QPushButton* endTransmission_ = nullptr;
    QPointer<QDialog> sheet_;
};

}  // namespace veltrano
