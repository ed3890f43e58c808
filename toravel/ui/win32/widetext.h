// UTF-8 text of the program to and from the UTF-16 text of the Windows API.
#pragma once

#include <string>

namespace toravel {

std::wstring Widen(const std::string& strText);
std::string Narrow(const std::wstring& strText);

} // namespace toravel
