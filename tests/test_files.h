// Files for tests of every kind: a directory of a test's own, whole files
// written and read back, and CR LF lines as drop files hold them.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace test_files_detail {

// Removes `path` and all below it, on the file system of `dev` only and
// without following links. Directories a test made read-only are opened up
// first, as nothing inside them could go otherwise. Returns 0 or the errno
// of the first thing that stayed.
inline int remove_tree(const std::string &path, dev_t dev)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    if (st.st_dev != dev)
        return EXDEV;  // something mounted in there: not ours to empty
    if (!S_ISDIR(st.st_mode))
        return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    chmod(path.c_str(), 0700);
    int err = 0;
    if (DIR *d = opendir(path.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            int r = remove_tree(path + "/" + e->d_name, dev);
            err = err ? err : r;
        }
        closedir(d);
    }
    if (rmdir(path.c_str()) == 0 || errno == ENOENT)
        return 0;
    return err ? err : errno;
}

inline int remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    return remove_tree(path, st.st_dev);
}

// A door that was just ended may still be closing its files in there, so
// a directory that will not go yet gets a few more tries.
inline int remove_dir_soon(const std::string &path)
{
    int err = 0;
    for (int attempt = 0; attempt < 50 && (err = remove_tree(path)) != 0 && err != EXDEV; ++attempt)
        usleep(10000);
    return err;
}

// The directories this process made: those of the running test go at its
// end, the others (made outside any test) at the process's end. A forked
// child that never execs ends through exit() too; it must leave its
// parent's directories alone.
struct registry {
    pid_t owner = getpid();
    std::vector<std::string> of_test, of_process;
};

inline registry &dirs()
{
    static registry r;
    return r;
}

class remover : public ::testing::EmptyTestEventListener {
    // Listeners hear OnTestEnd in reverse order, so this runs before the
    // result is printed and a directory that stayed fails its test.
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        registry &r = dirs();
        if (getpid() != r.owner)
            return;
        for (const std::string &path : r.of_test) {
            int err = remove_dir_soon(path);
            EXPECT_EQ(err, 0) << "temp_dir() could not remove " << path << ": " << strerror(err);
        }
        r.of_test.clear();
    }
};

inline void remove_at_exit(void)
{
    registry &r = dirs();
    if (getpid() != r.owner)
        return;
    for (const std::vector<std::string> *list : {&r.of_test, &r.of_process})
        for (const std::string &path : *list)
            if (int err = remove_dir_soon(path))
                fprintf(stderr, "temp_dir() could not remove %s: %s\n", path.c_str(), strerror(err));
}

inline void watch(void)
{
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    dirs();  // built before atexit() is called, so still there when it runs
    ::testing::UnitTest::GetInstance()->listeners().Append(new remover);  // gtest owns it
    atexit(remove_at_exit);
}

}  // namespace test_files_detail

// A fresh directory under /tmp for one test's files. It goes, with all that
// the test or its door left in it, when the test ends; one made outside a
// test goes when the process ends.
inline std::string temp_dir(void)
{
    char tmpl[] = "/tmp/vn_test_XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return "/nonexistent";
    }
    test_files_detail::watch();
    test_files_detail::registry &r = test_files_detail::dirs();
    bool in_test = ::testing::UnitTest::GetInstance()->current_test_info() != nullptr;
    (in_test ? r.of_test : r.of_process).push_back(dir);
    return dir;
}

inline void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Lines joined with CR LF, as a DOS program writes them.
inline std::string crlf(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\r\n";
    return s;
}

// The lines of a text file as the kit reads them: LF ends a line, CR is dropped.
inline std::vector<std::string> text_lines(const std::string &s)
{
    std::vector<std::string> out(1);
    for (char ch : s) {
        if (ch == '\n')
            out.emplace_back();
        else if (ch != '\r')
            out.back() += ch;
    }
    if (out.back().empty())
        out.pop_back();
    return out;
}

// The lines of a file written with CR LF; a trailing piece without one is
// returned too, so a missing line end shows up as a difference.
inline std::vector<std::string> crlf_split(const std::string &s)
{
    std::vector<std::string> out;
    size_t start = 0, end;
    while ((end = s.find("\r\n", start)) != std::string::npos) {
        out.push_back(s.substr(start, end - start));
        start = end + 2;
    }
    if (start < s.size())
        out.push_back(s.substr(start));
    return out;
}
