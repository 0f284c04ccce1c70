// view-holds: how long each view of the configuration holds the window's thread, at three sizes of
// configuration up to the largest one validation accepts (256 accounts and 128 channels, every
// right on, every other account a direct target). Each view and size runs in a child process of its
// own on Qt's offscreen platform, so one case's widgets, time and memory are its own; a child that
// takes longer than the limit is stopped and reported as such. See bench/README.md.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "admin/ConfigurationEditor.h"
#include "admin/TallyView.h"
#include "admin/UsersView.h"
#include "app/Diagnostics.h"
#include "app/Settings.h"
#include "app/VeltranoModel.h"
#include "style/SoftStyle.h"
#include "ui/CentralPanel.h"
#include "ui/UsersPanel.h"

using namespace veltrano;

namespace {

struct Size {
    int accounts;
    int channels;
    std::string name() const { return std::to_string(accounts) + "x" + std::to_string(channels); }
};

const Size sizes[] = {{16, 8}, {64, 32}, {256, 128}};
const char* const views[] = {"central", "users", "editor", "tally", "console"};

std::string numbered(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d", prefix, i);
    return text;
}

// Every account hears and talks on every channel and may call every other account.
CentralConfiguration largest(const Size& size) {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.name = "Bancada";
    std::vector<std::string> channels;
    for (int c = 0; c < size.channels; ++c) channels.push_back(numbered("Canal ", c));
    configuration.groupNames = channels;
    for (int a = 0; a < size.accounts; ++a) {
        Account account = Account::named(numbered("operador", a));
        for (const auto& channel : channels) account.groups[channel] = Membership{true, true};
        for (int other = 0; other < size.accounts; ++other)
            if (other != a) account.directTargets.push_back(numbered("operador", other));
        configuration.accounts.push_back(std::move(account));
    }
    return configuration;
}

// The configuration with one right of the last account switched: the change a page redraws for.
CentralConfiguration oneRightChanged(CentralConfiguration configuration) {
    auto& membership = configuration.accounts.back().groups.begin()->second;
    membership.listen = !membership.listen;
    return configuration;
}

// Milliseconds from the start of `act` until every event it caused has been handled: the redraws
// it queued, the layouts and the paint of what is shown.
double held(const std::function<void()>& act) {
    QElapsedTimer timer;
    timer.start();
    act();
    for (int round = 0; round < 4; ++round) QApplication::processEvents();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

using Figures = std::vector<std::pair<std::string, double>>;

std::unique_ptr<VeltranoModel> makeModel(const QTemporaryDir& folder, Diagnostics& diagnostics, AppRole role) {
    return std::make_unique<VeltranoModel>(role, std::make_unique<Settings>(folder.filePath("settings.conf")), diagnostics,
                                           "invitation.view-holds");
}

// One page that reads the model, shown at the window's size, then redrawn for one change.
template <class View>
Figures page(VeltranoModel& model, const CentralConfiguration& configuration) {
    model.setConfiguration(configuration);
    QApplication::processEvents();
    std::unique_ptr<View> view;
    Figures figures;
    figures.emplace_back("show", held([&] {
        view = std::make_unique<View>(model);
        view->resize(1040, 880);
        view->show();
    }));
    figures.emplace_back("one change", held([&] { model.setConfiguration(oneRightChanged(configuration)); }));
    // The same change as a page makes it: checked, written to the remembered central, then shown.
    figures.emplace_back("one change saved", held([&] {
        model.changeUser(configuration.accounts.back().id, [](Account& account) {
            auto& membership = account.groups.begin()->second;
            membership.talk = !membership.talk;
        });
    }));
    figures.emplace_back("close", held([&] { view.reset(); }));
    return figures;
}

Figures editor(const CentralConfiguration& configuration) {
    std::unique_ptr<ConfigurationEditor> sheet;
    Figures figures;
    figures.emplace_back("open", held([&] {
        sheet = std::make_unique<ConfigurationEditor>(configuration, [](const CentralConfiguration&) {});
        sheet->resize(ConfigurationEditor::frameSize);
        sheet->show();
    }));
    const std::string last = configuration.accounts.back().id;
    const std::string channel = configuration.accounts.back().groups.begin()->first;
    figures.emplace_back("users section", held([&] {
        sheet->setSelectedUser(last);
        sheet->setSection(2);
    }));
    // One right switched as a person switches it: a press and a release where the list draws it.
    const auto spot = sheet->control(QString::fromStdString("listen:" + last + ":" + channel));
    if (!spot) {
        std::fprintf(stderr, "the editor draws no listen right for %s on %s\n", last.c_str(), channel.c_str());
        std::exit(1);
    }
    figures.emplace_back("one change", held([&] {
        const QPointF local(spot->point);
        const QPointF global(spot->widget->mapToGlobal(spot->point));
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(spot->widget, &press);
        QCoreApplication::sendEvent(spot->widget, &release);
        // What the change draws belongs to it: the list paints the strip the click changed.
        QCoreApplication::sendPostedEvents();
        sheet->repaint();
    }));
    // The keyboard's cursor in the users list, left on that right by the click: up a line (scrolling
    // it into view), then that line's right switched with Space.
    QWidget* list = spot->widget->parentWidget();
    const auto key = [list](Qt::Key which) {
        QKeyEvent press(QEvent::KeyPress, which, Qt::NoModifier, which == Qt::Key_Space ? QStringLiteral(" ") : QString());
        QCoreApplication::sendEvent(list, &press);
    };
    figures.emplace_back("one key (a line up)", held([&] { key(Qt::Key_Up); }));
    figures.emplace_back("one change by key (Space)", held([&] { key(Qt::Key_Space); }));
    figures.emplace_back("direct section", held([&] { sheet->setSection(3); }));
    figures.emplace_back("close", held([&] { sheet.reset(); }));
    return figures;
}

// The console's side panel of a participant who may call every account and has heard as many
// others: twice the accounts in rows.
Figures console(VeltranoModel& model, const Size& size) {
    TextList direct;
    TextSet heard;
    for (int a = 0; a < size.accounts; ++a) {
        direct.push_back(numbered("operador", a));
        heard.insert(numbered("ouvido", a));
    }
    model.setConnected(true);
    model.setDirectUsers(direct);
    model.setHeardUsers(heard);
    model.setOnline(TextSet(direct.begin(), direct.end()));
    QApplication::processEvents();
    std::unique_ptr<UsersPanel> panel;
    Figures figures;
    figures.emplace_back("show", held([&] {
        panel = std::make_unique<UsersPanel>(model);
        panel->resize(240, 700);
        panel->show();
    }));
    figures.emplace_back("one change", held([&] { model.setSpeakingUsers({direct.back()}); }));
    figures.emplace_back("list changes", held([&] {
        heard.insert("a-ouvido");
        model.setHeardUsers(heard);
    }));
    figures.emplace_back("close", held([&] { panel.reset(); }));
    return figures;
}

Figures measure(const std::string& view, const Size& size, const QTemporaryDir& folder, Diagnostics& diagnostics) {
    const auto configuration = largest(size);
    if (view == "editor") return editor(configuration);
    if (view == "console") return console(*makeModel(folder, diagnostics, AppRole::client), size);
    auto model = makeModel(folder, diagnostics, AppRole::server);
    if (view == "central") return page<CentralPanel>(*model, configuration);
    if (view == "users") return page<UsersView>(*model, configuration);
    return page<TallyView>(*model, configuration);
}

std::string run(const std::string& view, const Size& size) {
    QTemporaryDir folder;
    Diagnostics diagnostics(folder.filePath("diagnostic.log").toStdString());
    // Once small, unmeasured: what a process pays once (fonts, styles, the first paint) is not the view's.
    measure(view, Size{2, 1}, folder, diagnostics);
    const Figures figures = measure(view, size, folder, diagnostics);
    std::string line;
    for (const auto& [what, ms] : figures) {
        char text[96];
        std::snprintf(text, sizeof text, "%s%s %.1f ms", line.empty() ? "" : ", ", what.c_str(), ms);
        line += text;
    }
    return line;
}

struct Outcome {
    std::string figures;
    double seconds = 0;
    long peakKb = 0;
    bool stopped = false;
};

// Runs one case in a child process, stopped after `limit` seconds.
Outcome measured(int argc, char** argv, const std::string& view, const Size& size, int limit) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const auto began = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        QApplication application(argc, argv);
        installSoftStyles();
        const std::string figures = run(view, size);
        [[maybe_unused]] auto written = ::write(ends[1], figures.data(), figures.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    Outcome outcome;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(child, &status, WNOHANG, &usage);
        if (done == child) break;
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - began;
        if (spent.count() > limit && !outcome.stopped) {
            ::kill(child, SIGKILL);
            outcome.stopped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    outcome.peakKb = usage.ru_maxrss;
    char buffer[1024];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) outcome.figures.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    if (!outcome.stopped && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) outcome.figures = "failed";
    return outcome;
}

void usage() {
    std::fprintf(stderr,
                 "usage: view-holds [--only VIEW] [--skip VIEW@SIZE]... [--limit SECONDS]\n"
                 "  VIEW: central, users, editor, tally, console; SIZE: 16x8, 64x32, 256x128\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The pages reach no system bus (the sleep inhibitor) and write no settings of the user's.
    QTemporaryDir home;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home.filePath("no-system-bus")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());

    std::set<std::string> skipped;
    std::set<std::string> only;
    int limit = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--skip" && i + 1 < argc) {
            skipped.insert(argv[++i]);
        } else if (argument == "--only" && i + 1 < argc) {
            only.insert(argv[++i]);
        } else if (argument == "--limit" && i + 1 < argc) {
            limit = std::atoi(argv[++i]);
        } else {
            usage();
            return 2;
        }
    }
    int childArgc = 1;
    std::printf("%-8s %-8s %10s %10s  %s\n", "view", "size", "whole", "peak RSS", "holds of the window's thread");
    for (const char* view : views) {
        if (!only.empty() && !only.contains(view)) continue;
        for (const Size& size : sizes) {
            if (skipped.contains(std::string(view) + "@" + size.name())) {
                std::printf("%-8s %-8s %10s %10s  skipped\n", view, size.name().c_str(), "", "");
                std::fflush(stdout);
                continue;
            }
            const Outcome outcome = measured(childArgc, argv, view, size, limit);
            std::printf("%-8s %-8s %8.1f s %7.0f MB  %s\n", view, size.name().c_str(), outcome.seconds,
                        static_cast<double>(outcome.peakKb) / 1024.0,
                        outcome.stopped ? ("stopped after " + std::to_string(limit) + " s").c_str() : outcome.figures.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
