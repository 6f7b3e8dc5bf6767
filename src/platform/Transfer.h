#pragma once

#include <string>

#include "platform/Files.h"
#include "platform/System.h"

namespace skivora::platform {

// Moves or renames one item and never replaces anything: a target name that exists
// fails with EEXIST. A regular file that another process holds open is in use and
// fails with EBUSY. Across file systems the item is copied and then removed; the
// source stays whole until the copy is complete, and a failed copy leaves nothing.
ErrorCode MoveItem(const std::u16string& from, const std::u16string& to);

// As MoveItem for anything but a folder; a folder stays where it is and the call fails
// with EISDIR. For a caller that takes a folder its own way and wants the common case,
// a file, settled in one step.
ErrorCode MoveFileItem(const std::u16string& from, const std::u16string& to);
// The same for an item of a pinned folder, reached through the folder's open handle
// rather than through a path that the system would walk again.
ErrorCode MoveFileItem(const FolderPin& folder, const std::u16string& name,
                       const std::u16string& to);

// Deletes a file (not a folder).
ErrorCode DeleteItem(const std::u16string& path);

// The shell's rename or move of one folder. A folder that holds a file open
// elsewhere is in use (EBUSY). An existing target fails with EEXIST: nothing is ever
// merged or overwritten. When the folder arrived whole in the target but part of the
// source could not be removed afterwards, the call succeeds and leftBehind (when given)
// gets the first removal error; otherwise it is set to 0. A file that a program still
// has open for writing, or that was replaced or written since its copy, is never
// removed: it stays on the source side as it is now, and counts as EBUSY.
ErrorCode ShellMove(const std::u16string& from, const std::u16string& to, bool rename,
                    ErrorCode* leftBehind = nullptr);

// A folder renamed to its parking name beside it and then moved on to to, as the two
// ShellMove calls would, but found not in use once for both steps: its files are held
// from the first look until the move is done. parked tells whether the folder got its
// parking name (and so is now there, or in to); the error is that of the step that
// failed, and leftBehind is as for ShellMove.
ErrorCode ParkAndMove(const std::u16string& from, const std::u16string& parking,
                      const std::u16string& to, bool& parked, ErrorCode* leftBehind = nullptr);

}  // namespace skivora::platform
