// The shared body of the drop-file fuzzers: the input becomes one file in
// a directory of its own, and the door starts on it and ends, on the fake
// machine, as a BBS would run it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "fake/fake_platform.h"
#include "kit/kit.h"

static std::string fuzz_dir_path;

// Removes the directory and what the door left in it when the fuzzer ends.
static void remove_fuzz_dir(void)
{
    if (DIR *d = opendir(fuzz_dir_path.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.'))
                unlink((fuzz_dir_path + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(fuzz_dir_path.c_str());
}

// The directory, made once per process; its path fits info_path.
static const std::string &fuzz_dir(void)
{
    if (fuzz_dir_path.empty()) {
        char tmpl[] = "/tmp/vn_fuzz_XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        fuzz_dir_path = tmpl;
        atexit(remove_fuzz_dir);
    }
    return fuzz_dir_path;
}

static void put_file(const std::string &name, const uint8_t *data, size_t size)
{
    std::string path = fuzz_dir() + "/" + name;
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp)
        abort();
    if (size && fwrite(data, 1, size, fp) != size)
        abort();
    fclose(fp);
}

// Start-up reads the drop file (and EXITINFO.BBS beside it); when it goes
// on, the exit writes back whatever the format writes.
static void run_door(void)
{
    fake_reset();
    kit_reset();
    snprintf(vn_control.info_path, sizeof vn_control.info_path, "%s", fuzz_dir().c_str());
    try {
        vn_init();
        vn_exit(0, 1);
    } catch (const fake_exit &) {
    }
}

// One drop file named `name` holding the input.
static int fuzz_drop_file(const char *name, const uint8_t *data, size_t size)
{
    put_file(name, data, size);
    run_door();
    return 0;
}
