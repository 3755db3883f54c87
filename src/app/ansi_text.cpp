/*
 * Converts between Windows-1252 byte strings and QString one byte or UTF-16 unit at a time. Bytes
 * below 0x80 and from 0xA0 up map to the same code point, and bytes 0x80..0x9F go through the
 * HighControls table; encoding reverses that lookup. The path helpers at the end skip the code
 * page and use Qt's file-name encoding.
 */
#include "app/ansi_text.h"

#include <array>

namespace qm::app {
namespace {

// 0x80..0x9F; 0 where the code page leaves a byte undefined (shown as itself).
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// A byte in 0x80..0x9F whose table entry is 0 falls through and decodes to its own value, e.g.
// 0x81 gives U+0081.
char16_t decode(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0 && HighControls[byte - 0x80] != 0) return HighControls[byte - 0x80];
    return byte;
}

}  // namespace

QString fromAnsi(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes) text.append(QChar(decode(static_cast<unsigned char>(c))));
    return text;
}

std::string toAnsi(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Undefined table positions are written back as the same byte, so such characters survive
        // a fromAnsi/toAnsi round trip.
        const bool undefinedByte = u >= 0x80 && u < 0xA0 && HighControls[u - 0x80] == 0;
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF) || undefinedByte) {
            bytes.push_back(static_cast<char>(u));
            continue;
        }
        // Any other character is searched for in the table. Each UTF-16 unit is handled alone, so
        // a surrogate pair becomes two '?'.
        char out = '?';
        for (std::size_t i = 0; i < HighControls.size(); ++i)
            if (HighControls[i] == u) out = static_cast<char>(0x80 + i);
        bytes.push_back(out);
    }
    return bytes;
}

}  // namespace qm::app

#include <QFile>

namespace qm::app {

QString fromPath(std::string_view path)
{
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

std::string toPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace qm::app
