#pragma once

#include <string>
#include <string_view>

#include "platform/System.h"

// A folder's move to another volume, which the system cannot rename there, and the
// hidden staging items that such copies grow in until they are whole.
namespace skivora::platform::native {

// Every staging item, a file's or a folder's, is hidden and begins with this.
inline constexpr std::u16string_view StagingPrefix = u"~skivora-staging.";

// A fresh staging name (without a folder) for this process.
std::u16string StagingName();

// Moves the folder at from to the free name to on another volume: copied whole into a
// hidden staging folder beside to, checked, named in one rename that replaces nothing,
// and only then removed from the source. A file that another program holds open for
// writing or without sharing makes it fail with ERROR_SHARING_VIOLATION, and so does a
// change inside the folder while it is copied; any failure leaves the source whole and
// nothing in the target folder. leftBehind (when given) gets the first reason part of
// the source could not be removed after the folder arrived.
ErrorCode MoveFolderAcross(const std::u16string& from, const std::u16string& to,
                           ErrorCode* leftBehind);

// Removes the staging folder at path when it is marked as made by a copy of this
// program that no longer runs; anything else stays. 0 also when it is not ours.
ErrorCode RemoveLeftOverStaging(const std::u16string& path);

}  // namespace skivora::platform::native
