// The descriptor owner: whatever path a function takes, the descriptor is
// closed exactly once. A pipe shows it: its read end sees the end of the
// data only once every write end is closed.
#include "util/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kelbar {
namespace {

// A pipe whose read end never blocks.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
  }
  // Whether the write end is closed: end of data rather than "try again".
  bool WriterClosed() const {
    char c;
    return ::read(read, &c, 1) == 0;
  }
};

TEST(UniqueFdTest, DestructorCloses) {
  Pipe p;
  ASSERT_GE(p.read, 0);
  {
    UniqueFd fd(p.write);
    EXPECT_EQ(fd.get(), p.write);
    EXPECT_TRUE(fd);
    EXPECT_FALSE(p.WriterClosed());
  }
  EXPECT_TRUE(p.WriterClosed());
}

TEST(UniqueFdTest, MoveTransfersOwnershipAndAssignmentClosesTheOldOne) {
  Pipe a, b;
  ASSERT_GE(a.read, 0);
  ASSERT_GE(b.read, 0);
  UniqueFd first(a.write);
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), a.write);
  EXPECT_FALSE(a.WriterClosed());
  second = UniqueFd(b.write);  // a's write end goes now
  EXPECT_TRUE(a.WriterClosed());
  EXPECT_FALSE(b.WriterClosed());
  second.reset();
  EXPECT_TRUE(b.WriterClosed());
}

TEST(UniqueFdTest, ReleaseHandsTheDescriptorBack) {
  Pipe p;
  ASSERT_GE(p.read, 0);
  int raw = -1;
  {
    UniqueFd fd(p.write);
    raw = fd.release();
    EXPECT_FALSE(fd);
  }
  EXPECT_EQ(raw, p.write);
  EXPECT_FALSE(p.WriterClosed());
  ::close(raw);
  EXPECT_TRUE(p.WriterClosed());
}

TEST(UniqueFdTest, CloseReportsTheErrorAndClosesOnce) {
  Pipe p;
  ASSERT_GE(p.read, 0);
  UniqueFd fd(p.write);
  EXPECT_EQ(fd.Close(), 0);
  EXPECT_TRUE(p.WriterClosed());
  EXPECT_FALSE(fd);
  EXPECT_EQ(fd.Close(), 0);  // nothing left to close

  // A descriptor that is no longer open: the failure comes back as errno.
  Pipe q;
  ASSERT_GE(q.read, 0);
  ASSERT_EQ(::close(q.write), 0);
  UniqueFd stale(q.write);
  EXPECT_EQ(stale.Close(), EBADF);
}

}  // namespace
}  // namespace kelbar
