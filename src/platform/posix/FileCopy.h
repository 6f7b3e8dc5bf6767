#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "Lease.h"
#include "platform/System.h"

// One file's copy to another file system, and the checks that let its source go.
namespace skivora::platform::native {

// Answers whether a copy in progress must stop (EBUSY) or may go on (0).
using CopyCheck = std::function<ErrorCode()>;

// Whether to flush each copied file on its own, or leave it to one flush of the whole
// file system before the copy is published (a folder of many files).
enum class Flush { EachFile, Later };

// Fills an open, empty file with the source's bytes, owner, mode and times, and
// flushes it when asked.
ErrorCode WriteCopy(int in, const struct stat& source, int out, const CopyCheck& check,
                    Flush flush = Flush::EachFile);

// Recreates a link (what it points to, never what it points at) under a new name.
ErrorCode CopyLink(int fromFolder, const std::string& from, const struct stat& source, int toFolder,
                   const std::string& to);

// Moves a file or a link to another file system, described by source and held (for
// a file) by lease. The source name is removed only after the copy is whole in the
// target and only while it still names the very file that was copied, unchanged.
ErrorCode MoveAcross(const std::string& from, const std::string& to, const struct stat& source,
                     Lease& lease);

}  // namespace skivora::platform::native
