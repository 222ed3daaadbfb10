// Golden files: text a test produces compared with a file kept under
// tests/golden/. `VN_UPDATE_GOLDEN=1 make test` writes the files from what
// the code produces instead; review the diff before committing it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline bool golden_update_asked(void)
{
    const char *v = getenv("VN_UPDATE_GOLDEN");
    return v && *v && std::string(v) != "0";
}

// Compares `got` with tests/golden/`name`. A missing file fails (it is
// never taken as "nothing expected"); a difference names its first line.
inline void compare_golden(const std::string &name, const std::string &got)
{
    const std::string path = std::string(VN_GOLDEN) + "/" + name;
    if (golden_update_asked()) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << got;
        out.close();
        if (out.fail())
            ADD_FAILURE() << "could not write golden file " << path;
        else
            fprintf(stderr, "golden file written: %s\n", path.c_str());
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "golden file missing: " << path << " (VN_UPDATE_GOLDEN=1 make test writes it)";
        return;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string want = ss.str();
    if (got == want)
        return;
    std::istringstream a(got), b(want);
    std::string la, lb;
    int line = 1;
    for (; std::getline(a, la) && std::getline(b, lb); ++line)
        if (la != lb) {
            ADD_FAILURE() << name << " line " << line << "\n got: [" << la << "]\nwant: [" << lb << "]";
            return;
        }
    ADD_FAILURE() << name << ": the same up to line " << line << ", then one ends (got " << got.size()
                  << " bytes, want " << want.size() << ")";
}
