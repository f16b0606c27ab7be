// The registry accessor: keys under the current user's root, string values read and written.
// On Windows the real registry; on Linux one file per root in the format of registry export
// files. Failures are raised as ERegistryException with the accessor's messages.
#pragma once

#include <memory>
#include <string>

#include "rtl/exception.h"

class ERegistryException : public Exception {
    using Exception::Exception;
};

// The roots a key is found under. Only the current user's keys are kept.
enum class TRootKey { CurrentUser };

class TRegistry {
public:
    TRegistry();
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    void SetRootKey(TRootKey root);
    // Whether the key exists and opens with full access (reading and writing); a key that does
    // not open so counts as absent. A leading backslash makes the path absolute under the root;
    // without it the path is taken from the open key, or from the root when none is open.
    bool KeyExists(const std::string& key);
    // Opens the key with full access, creating it and its parents when canCreate is set.
    // Returns whether it is open; when it is not, the key open before stays open.
    bool OpenKey(const std::string& key, bool canCreate);
    // The string value of the open key: a missing value and an empty value of any type give the
    // empty text; an expandable string is read as it stands; other types with data fail with
    // "Invalid data type for '%s'"; a value that cannot be read fails with
    // "Failed to get data for '%s'". The text ends at the first zero character. With no key
    // open, no value is found and the text is empty.
    std::string ReadString(const std::string& name);
    // Writes a string value with its terminating zero; "Failed to set data for '%s'" on failure,
    // also when no key is open.
    void WriteString(const std::string& name, const std::string& value);
    void CloseKey();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
