// The program's texts, UTF-8, as the strings Qt shows.
#pragma once

#include <QString>
#include <string>

namespace toravel {

inline QString ToQString(const std::string& strText) {
    return QString::fromStdString(strText);
}

} // namespace toravel
