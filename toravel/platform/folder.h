// Creating a folder whose name, like a file's, reaches storage before anything is reported done.
#pragma once

#include <string_view>

namespace toravel::platform {

// Creates a new, empty folder and forces its name into its parent folder on storage. False when
// it cannot be created or its name not forced, LastSystemError() saying why (IsExistsError when
// the name exists already, whatever it names).
bool CreateFolder(std::string_view strPathUtf8);

} // namespace toravel::platform
