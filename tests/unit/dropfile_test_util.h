// Helpers for the drop-file tests: files built from lines, the BBS fixtures
// copied into a test's directory, the door run from start-up to exit.
#pragma once

#include <algorithm>
#include <dirent.h>
#include <map>
#include <string>
#include <vector>

#include "kit_test.h"

// `lines` with the given 1-based lines replaced, joined with CR LF.
inline std::string crlf_lines(std::vector<std::string> lines, const std::map<int, std::string> &changes = {})
{
    for (const auto &[number, text] : changes)
        lines.at(number - 1) = text;
    std::string s;
    for (const std::string &l : lines)
        s += l + "\r\n";
    return s;
}

inline std::string dir_with(const std::string &name, const std::string &content)
{
    std::string dir = temp_dir();
    write_file(dir + "/" + name, content);
    return dir;
}

// The names in a directory, sorted.
inline std::vector<std::string> dir_names(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string bbs_fixture(const std::string &bbs, const std::string &name)
{
    return std::string(VN_FIXTURES) + "/bbs/" + bbs + "/" + name;
}

// The fixtures come with the project: without them a test proves nothing,
// so it fails rather than skips.
#define REQUIRE_BBS_FIXTURES() \
    ASSERT_TRUE(file_exists(std::string(VN_FIXTURES) + "/bbs")) << "the BBS fixtures are missing: " VN_FIXTURES "/bbs"

// A fresh directory holding copies of the named fixture files of one BBS.
inline std::string dir_with_fixtures(const std::string &bbs, std::initializer_list<const char *> names)
{
    std::string dir = temp_dir();
    for (const char *name : names)
        write_file(dir + "/" + name, read_file(bbs_fixture(bbs, name)));
    return dir;
}

// As start_on(), for files that leave the caller no time: bit 2 of
// vn_disable keeps the kernel from ending the door during start-up.
inline int start_timeless(const std::string &dir, int node = 1)
{
    return start_on(dir, 4, node);
}

// Ends the door started by start_on(); returns the errorlevel.
inline int exit_door(int errorlevel = 10)
{
    return exit_code_of([errorlevel] { vn_exit(errorlevel, 0); });
}

inline const char invalid_file_text[] = "Critical Error [Silvermoth]: Invalid door caller information file\n\n";
