// Files for tests of every kind: a directory of a test's own, whole files
// written and read back, and CR LF lines as drop files hold them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

// A fresh directory under /tmp for one test's files.
inline std::string temp_dir(void)
{
    char tmpl[] = "/tmp/vn_test_XXXXXX";
    const char *dir = mkdtemp(tmpl);
    EXPECT_NE(dir, nullptr);
    return dir ? dir : "/tmp";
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
