// Byte strings (port names, script texts, telegram data) at the widget boundary: one character per
// byte, both ways, as the terminal shows and stores them.
#pragma once

#include <QString>

#include <string>

inline QString Latin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string Bytes(const QString& text)
{
    return text.toLatin1().toStdString();
}
