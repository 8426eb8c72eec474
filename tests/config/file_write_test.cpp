// Vectored writes: many pieces (more than one system call takes), empty ones among them, land
// one after the other at the offset; a descriptor that cannot be written gives its error.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/file_write.h"

TEST(FileWrite, VectoredPiecesFollowEachOtherAtTheOffset) {
    TempDir dir;
    const std::string path = dir.write("temp.bin", std::string(100, 'x'));
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<std::string> texts;
    for (int k = 0; k < 3000; ++k) texts.push_back(std::string(size_t(k % 7), char('a' + k % 26)));
    std::vector<iovec> pieces;
    std::string expected(100, 'x');
    for (auto& t : texts) {
        pieces.push_back(iovec{t.data(), t.size()});
        expected += t;
    }
    size_t done = 1;
    EXPECT_EQ(platform::WriteVectorAt(fd, pieces.data(), int(pieces.size()), 100, &done), 0);
    EXPECT_EQ(done, expected.size() - 100);
    ::close(fd);
    EXPECT_EQ(TempDir::read(path), expected);

    const int readOnly = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    EXPECT_EQ(platform::WriteVectorAt(readOnly, pieces.data(), int(pieces.size()), 0, &done), EBADF);
    EXPECT_EQ(done, 0u);
    ::close(readOnly);
}
