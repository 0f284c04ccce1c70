#include "app/Settings.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include "app/UserFolders.h"
#include "protocol/ApplicationIdentifier.h"
#include "protocol/SystemErrorText.h"

namespace veltrano {

namespace {

std::optional<long long> integerFrom(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const auto unsignedValue = value.toULongLong();
        if (unsignedValue > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(unsignedValue);
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = value.toString();
        bool ok = false;
        const long long parsed = text.toLongLong(&ok, 10);
        if (ok && !text.isEmpty() && !text.front().isSpace() && !text.back().isSpace()) return parsed;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<bool> booleanFrom(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        const QString text = value.toString();
        if (text == QLatin1String("true")) return true;
        if (text == QLatin1String("false")) return false;
    }
    return std::nullopt;
}

QString keyOf(const char* key) { return QString::fromUtf8(key); }

}  // namespace

QString Settings::defaultFile() {
    const auto folder = userConfigFolder();
    if (!folder) return {};
    return QString::fromStdString(folder->string()) + "/" +
           QString::fromUtf8(applicationIdentifier.data(), static_cast<qsizetype>(applicationIdentifier.size())) +
           ".conf";
}

Settings::Settings() : Settings(defaultFile()) {}

Settings::Settings(const QString& file) : file_(file), store_(std::make_unique<QSettings>(file, QSettings::IniFormat)) {
    // A file an older version left readable by others is narrowed now, not only at the next save. A
    // link here is left alone (it is narrowed by the next save, which writes through it).
    if (file_.isEmpty()) return;
    const int fd = ::open(QFile::encodeName(file_).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        if (const auto narrowing = narrowToOwner(fd, info, S_IRUSR | S_IWUSR)) openingFailure_ = narrowingFailure(narrowing);
    }
    ::close(fd);
}

std::string Settings::narrowingFailure(const std::error_code& error) const {
    return "As preferências em " + file_.toStdString() +
           " podem ser lidas por outros usuários e não foi possível restringi-las ao dono (" + systemErrorText(error) + ").";
}

Settings::~Settings() {
    if (store_ && dirty_) (void)sync();
}

QVariant Settings::raw(const char* key) const { return store_->value(keyOf(key)); }

bool Settings::contains(const char* key) const { return store_->contains(keyOf(key)); }

void Settings::remove(const char* key) {
    dirty_ = true;
    store_->remove(keyOf(key));
}

bool Settings::boolean(const char* key, bool fallback) const {
    return booleanFrom(raw(key)).value_or(fallback);
}

std::optional<bool> Settings::booleanIfPresent(const char* key) const { return booleanFrom(raw(key)); }

long long Settings::integer(const char* key, long long fallback) const {
    return integerFrom(raw(key)).value_or(fallback);
}

std::string Settings::text(const char* key, const std::string& fallback) const {
    const QVariant value = raw(key);
    if (value.typeId() != QMetaType::QString) return fallback;
    return value.toString().toStdString();
}

std::optional<nlohmann::json> Settings::json(const char* key) const {
    const QVariant value = raw(key);
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray) return std::nullopt;
    const QByteArray bytes = value.toString().toUtf8();
    auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

void Settings::setBoolean(const char* key, bool value) {
    dirty_ = true;
    store_->setValue(keyOf(key), value);
}

void Settings::setInteger(const char* key, long long value) {
    dirty_ = true;
    store_->setValue(keyOf(key), value);
}

void Settings::setText(const char* key, const std::string& value) {
    dirty_ = true;
    store_->setValue(keyOf(key), QString::fromStdString(value));
}

void Settings::setJson(const char* key, const nlohmann::json& value) {
    dirty_ = true;
    store_->setValue(keyOf(key), QString::fromStdString(value.dump()));
}

bool Settings::startCentralOnOpenValue() const { return boolean(startCentralOnOpen, true); }

int Settings::inputChannelValue() const {
    const long long channel = integer(inputChannel, 0);
    if (channel == 0 || channel < std::numeric_limits<int>::min() || channel > std::numeric_limits<int>::max()) return 1;
    return static_cast<int>(channel);
}

int Settings::outputChannelValue() const {
    const long long channel = integer(outputChannel, 0);
    if (channel < std::numeric_limits<int>::min() || channel > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(channel);
}

std::optional<std::string> Settings::sync() {
    const std::string failure = "Não foi possível salvar as preferências em " +
                                (file_.isEmpty() ? std::string("uma pasta deste usuário") : file_.toStdString()) +
                                "; as mudanças valem só até o aplicativo fechar.";
    if (file_.isEmpty()) return failure;
    // The store replaces the file by a new one that keeps the old one's permissions, and makes a
    // missing one by the umask: so the file is made here first, owner-only, before any value is in it.
    const QByteArray path = QFile::encodeName(file_);
    const std::filesystem::path folder = std::filesystem::path(path.toStdString()).parent_path();
    struct stat info {};
    if (!folder.empty() && ::stat(folder.c_str(), &info) != 0) {
        try {
            makePrivateFolder(folder);
        } catch (const std::exception&) {
            return failure;
        }
    }
    // A link is followed: the configuration folder is the user's own, and a file kept elsewhere
    // through a link (a dotfiles checkout) is the user's choice.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return failure;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // Values, the control token among them, never go into a file others may still read.
    std::error_code narrowing;
    if (regular && info.st_uid == ::geteuid()) narrowing = narrowToOwner(fd, info, S_IRUSR | S_IWUSR);
    ::close(fd);
    if (!regular) return failure;
    if (narrowing) return narrowingFailure(narrowing) + " As mudanças valem só até o aplicativo fechar.";

    store_->sync();
    if (store_->status() == QSettings::NoError) {
        dirty_ = false;
        return std::nullopt;
    }
    // The store keeps its first error for good; a fresh one on the same file starts clean and
    // shares the values still pending (the store keeps one record per file), so the next sync
    // tries them again.
    store_ = std::make_unique<QSettings>(file_, QSettings::IniFormat);
    return failure;
}

}  // namespace veltrano
