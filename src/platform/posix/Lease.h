#pragma once

#include <cstdint>
#include <vector>

#include "platform/System.h"

// The leases that keep other programs' opens waiting while a move copies and removes.
namespace skivora::platform::native {

// A write lease is granted only while no other process has the file open. While it is
// held, another process that opens the file waits until the lease is given up or
// lowered (the kernel's lease signal is ignored, see PrepareProcess), and the holder
// can see that someone is waiting: that is how a move notices a program that opens
// the file in the middle of a copy.
class Lease {
public:
    Lease() = default;
    ~Lease() { Release(); }
    Lease(Lease&& other) noexcept : fd_(other.fd_), held_(other.held_), lowered_(other.lowered_) {
        other.fd_ = -1;
        other.held_ = false;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;

    // EBUSY when the file is open elsewhere; every other obstacle (a file system
    // without leases, a file we do not own, a file we may not read) lets the move go on
    // unguarded, and Held() says so. With readers allowed only a file open for writing
    // is refused, and the lease is the one Check lowers to: readers come in, writers
    // wait.
    ErrorCode Take(int folder, const char* name, bool readersAllowed = false);

    int Fd() const { return fd_; }
    bool Held() const { return held_; }

    // EBUSY once another process waits to open the file. With readers allowed, one
    // that only reads is let in (the lease is lowered to a read lease, which still
    // keeps every writer waiting) and the move goes on: a reader loses nothing.
    ErrorCode Check(bool readersAllowed);

    void Release();

private:
    int fd_ = -1;
    bool held_ = false;
    bool lowered_ = false;
};

struct TreeLeases {
    std::vector<Lease> held;
    std::int64_t lastCheck = 0;

    // EBUSY as soon as another process waits to open any file of the folder; between
    // two full looks less than TreeCheckMs apart it answers 0 unless forced.
    ErrorCode Check(bool force = false);
};

}  // namespace skivora::platform::native
