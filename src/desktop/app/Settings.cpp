#include "app/Settings.h"

#include <QStandardPaths>

#include <limits>

#include "protocol/ApplicationIdentifier.h"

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
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/" +
           QString::fromUtf8(applicationIdentifier.data(), static_cast<qsizetype>(applicationIdentifier.size())) +
           ".conf";
}

Settings::Settings() : Settings(defaultFile()) {}

Settings::Settings(const QString& file) : store_(std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

QVariant Settings::raw(const char* key) const { return store_->value(keyOf(key)); }

bool Settings::contains(const char* key) const { return store_->contains(keyOf(key)); }

void Settings::remove(const char* key) { store_->remove(keyOf(key)); }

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

void Settings::setBoolean(const char* key, bool value) { store_->setValue(keyOf(key), value); }

void Settings::setInteger(const char* key, long long value) { store_->setValue(keyOf(key), value); }

void Settings::setText(const char* key, const std::string& value) {
    store_->setValue(keyOf(key), QString::fromStdString(value));
}

void Settings::setJson(const char* key, const nlohmann::json& value) {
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

void Settings::sync() { store_->sync(); }

}  // namespace veltrano
