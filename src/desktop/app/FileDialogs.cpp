/*
 * Runs the native open and save dialogs and keeps one remembered folder per file kind in the
 * settings. Both ask functions start from startFolder() and pass the dialog's answer to
 * chosenFile(), which stores the file's folder through rememberFolder() before returning the path.
 * A cancelled dialog leaves the settings untouched.
 */
#include "app/FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/Settings.h"

namespace veltrano {

namespace {

const char* folderKey(FileKind kind) {
    switch (kind) {
    case FileKind::central: return Settings::centralFolder;
    case FileKind::invitation: return Settings::invitationFolder;
    case FileKind::diagnostic: return Settings::diagnosticFolder;
    }
    // Reached only by a value outside the three enumerators; the switch has no default.
    return Settings::centralFolder;
}

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

std::optional<std::filesystem::path> chosenFile(Settings& settings, FileKind kind, const QString& chosen) {
    if (chosen.isEmpty()) return std::nullopt;
    // encodeName turns the QString into the bytes the file system uses, and rememberFolder()
    // reverses this with decodeName.
    const std::filesystem::path file(QFile::encodeName(chosen).toStdString());
    rememberFolder(settings, kind, file);
    return file;
}

}  // namespace

QString startFolder(const Settings& settings, FileKind kind) {
    const QString last = QString::fromStdString(settings.text(folderKey(kind)));
    if (isFolder(last)) return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (isFolder(documents)) return documents;
    return QDir::homePath();
}

void rememberFolder(Settings& settings, FileKind kind, const std::filesystem::path& chosen) {
    // Only the parent is kept: choosing /home/ana/x.json stores /home/ana.
    settings.setText(folderKey(kind), QFile::decodeName(chosen.parent_path().c_str()).toStdString());
    // A folder not remembered costs the next dialog a detour, no more: the store's failure is not
    // the operator's concern here.
    (void)settings.sync();
}

std::optional<std::filesystem::path> askSaveFile(QWidget* parent, Settings& settings, FileKind kind,
                                                 const std::string& proposedName) {
    // filePath() joins folder and name, so the dialog opens in that folder with the name already
    // entered.
    const QString start = QDir(startFolder(settings, kind)).filePath(QString::fromStdString(proposedName));
    return chosenFile(settings, kind, QFileDialog::getSaveFileName(parent, QString(), start));
}

std::optional<std::filesystem::path> askOpenFile(QWidget* parent, Settings& settings, FileKind kind) {
    return chosenFile(settings, kind, QFileDialog::getOpenFileName(parent, QString(), startFolder(settings, kind)));
}

}  // namespace veltrano
