#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/RunningCopy.h"

namespace skivora::platform {
namespace {

// Another user's process cannot be had here, so the check is shown on what can: a
// socket of this user is let in, and anything that is not a local socket is not.
TEST(RunningCopy, PeerCheckLetsInOnlyLocalSocketsOfThisUser) {
    int pair[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(PeerIsSameUser(pair[0]));
    close(pair[0]);
    close(pair[1]);
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeEnds), 0);
    EXPECT_FALSE(PeerIsSameUser(pipeEnds[0]));
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_FALSE(PeerIsSameUser(-1));
}

}  // namespace
}  // namespace skivora::platform
