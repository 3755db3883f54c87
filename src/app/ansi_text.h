#pragma once
// The program's texts are byte strings in the Windows-1252 code page; the
// window shows them decoded and hands typed text back encoded.

#include <QString>

#include <string>
#include <string_view>

namespace qm::app {

QString fromAnsi(std::string_view bytes);
// Characters outside the code page become '?'.
std::string toAnsi(const QString& text);

}  // namespace qm::app

namespace qm::app {

// File names are the file system's bytes, whatever the code page says.
QString fromPath(std::string_view path);
std::string toPath(const QString& path);

}  // namespace qm::app
