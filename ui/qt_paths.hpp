#pragma once
// File paths between the core and Qt. On POSIX a path is bytes in the file-name encoding, and a
// wide-string conversion throws under the C locale, so the bytes go through Qt's own decoding.

#include <QFile>
#include <QString>
#include <filesystem>

namespace tarvelle {

[[nodiscard]] inline QString qt_path(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

[[nodiscard]] inline std::filesystem::path std_path(const QString& path) {
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

}  // namespace tarvelle
