// plat_open takes regular files only: a FIFO, a device, a directory or a
// socket under a door's file name counts as missing, at once, and the log
// says what it was.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <thread>

#include "kit_test.h"

namespace {

struct special_case {
    const char *what;
    const char *logged;
    void (*make)(const std::string &path);
};

void make_fifo(const std::string &path)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
}

void make_zero_link(const std::string &path)
{
    ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
}

void make_dir(const std::string &path)
{
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
}

void make_socket(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    close(fd);
}

const special_case specials[] = {
    {"FIFO", "is a FIFO: taken as missing", make_fifo},
    {"link to /dev/zero", "is a character device: taken as missing", make_zero_link},
    {"directory", "is a directory: taken as missing", make_dir},
    {"socket", "is a socket: taken as missing", make_socket},
};

}  // namespace

TEST(OpenFiles, OnlyARegularFileIsOpened)
{
    for (const special_case &c : specials) {
        for (const char *mode : {"rb", "r+b", "wb", "ab"}) {
            SCOPED_TRACE(std::string(c.what) + " " + mode);
            fake_reset();
            std::string dir = temp_dir();
            std::string path = dir + "/QUOTES.TXT";
            c.make(path);
            // A FIFO nobody writes would hold open() for ever, and one
            // opened for writing would take the door's bytes.
            auto t0 = std::chrono::steady_clock::now();
            FILE *fp = plat_open((dir + "\\quotes.txt").c_str(), mode);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
            EXPECT_EQ(fp, nullptr);
            if (fp)
                fclose(fp);
            EXPECT_LT(ms.count(), 1000);
            EXPECT_NE(fake.log.find(path + " " + c.logged), std::string::npos) << fake.log;
        }
    }
}

TEST(OpenFiles, RegularFilesOpenAsFopenWould)
{
    fake_reset();
    std::string dir = temp_dir();
    std::string path = dir + "/HEADER.TXT";
    write_file(path, "one\r\ntwo\r\n");
    struct Case {
        const char *mode;
        const char *write;  // written after opening, or null
        const char *after;  // the file's content after closing
        const char *read;   // what reading from the start gives, or null
    } cases[] = {
        {"rb", nullptr, "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"r+b", "ONE", "ONE\r\ntwo\r\n", nullptr},
        {"wb", "new", "new", nullptr},
        {"ab", "+", "new+", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        FILE *fp = plat_open((dir + "\\header.txt").c_str(), c.mode);
        ASSERT_NE(fp, nullptr);
        if (c.read) {
            char buf[64] = "";
            size_t n = fread(buf, 1, sizeof buf, fp);
            EXPECT_EQ(std::string(buf, n), c.read);
        }
        if (c.write)
            fputs(c.write, fp);
        // Blocking again, and not handed to a child.
        EXPECT_EQ(fcntl(fileno(fp), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC, 0);
        fclose(fp);
        EXPECT_EQ(read_file(path), c.after);
    }
    // A mode that creates makes a regular file under the name as given.
    FILE *fp = plat_open((dir + "\\NEW.DAT").c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    struct stat st;
    EXPECT_EQ(stat((dir + "/NEW.DAT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(plat_open((dir + "\\missing.txt").c_str(), "rb"), nullptr);
    EXPECT_EQ(fake.log, "");  // a file that is simply missing is no news
}
