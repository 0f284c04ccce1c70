#pragma once

#include <QString>

#include <filesystem>
#include <optional>
#include <string>

class QWidget;

namespace veltrano {

class Settings;

// The kinds of file the window saves and opens. Each opens its dialog where a file of that kind
// was last saved or opened, so that a central and its invitations stay together and nothing lands
// wherever the application happened to be started.
enum class FileKind { central, invitation, diagnostic };

// The folder a dialog for `kind` opens in: the one last used for that kind while it still is a
// folder, else the user's documents folder when there is one, else the home folder.
QString startFolder(const Settings& settings, FileKind kind);
// Remembers the folder of `chosen` for the next dialog of its kind.
void rememberFolder(Settings& settings, FileKind kind, const std::filesystem::path& chosen);

// The platform's save dialog, opening in `kind`'s folder with `proposedName` filled in; the chosen
// file, nothing when cancelled.
std::optional<std::filesystem::path> askSaveFile(QWidget* parent, Settings& settings, FileKind kind,
                                                 const std::string& proposedName);
// The platform's open dialog for one existing file of any type, in `kind`'s folder.
std::optional<std::filesystem::path> askOpenFile(QWidget* parent, Settings& settings, FileKind kind);

}  // namespace veltrano
