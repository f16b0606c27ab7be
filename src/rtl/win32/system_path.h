// The name a file call gives Windows for a path: the path itself, or its "\\?\" form when the
// full path is too long for the system's ordinary names (MAX_PATH, 260 characters).
#pragma once

#include <string>

// The wide path for CreateFileW and the other file calls: path in UTF-16 as it is while its full
// form is shorter than limit (MAX_PATH; CreateDirectoryW's is 12 fewer); otherwise the full path
// (GetFullPathNameW: relative parts resolved, "/" turned into "\") in its "\\?\" form, which no
// length limit of the ordinary names applies to.
std::wstring SystemPath(const std::string& path, size_t limit = 260);

// The "\\?\" form of a full path: "C:\a" -> "\\?\C:\a", "\\server\share\a" -> "\\?\UNC\server\share\a";
// a path already in that form, a device path ("\\.\...") or one that is not full is returned as it is.
std::wstring LongPathForm(const std::wstring& fullPath);
