// What every fuzzer here shares: a property check that aborts (so libFuzzer
// reports the input), the input taken a byte at a time, and a scratch
// directory of the process's own for the files a fuzzer writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

// A property that must hold for every input.
#define FUZZ_CHECK(cond, ...) \
    do { \
        if (!(cond)) { \
            fprintf(stderr, "%s:%d: property broken: %s\n  ", __FILE__, __LINE__, #cond); \
            fprintf(stderr, __VA_ARGS__); \
            fprintf(stderr, "\n"); \
            abort(); \
        } \
    } while (0)

// The input read front to back; past its end every byte reads as 0.
struct fuzz_input {
    const uint8_t *data;
    size_t size, pos = 0;

    fuzz_input(const uint8_t *d, size_t n) : data(d), size(n) {}
    bool done() const { return pos >= size; }
    size_t left() const { return done() ? 0 : size - pos; }
    uint8_t byte() { return done() ? 0 : data[pos++]; }
    uint16_t word()
    {
        uint16_t lo = byte();
        return static_cast<uint16_t>(lo | byte() << 8);
    }
    // Up to `n` bytes as a string (fewer at the end of the input).
    std::string bytes(size_t n)
    {
        if (n > left())
            n = left();
        std::string s(reinterpret_cast<const char *>(data + pos), n);
        pos += n;
        return s;
    }
    std::string rest() { return bytes(left()); }
};

// ---- The scratch directory --------------------------------------------------

inline std::string &fuzz_dir_path_store(void)
{
    static std::string path;
    return path;
}

// Removes the directory and what was left in it when the fuzzer ends.
inline void fuzz_remove_dir(void)
{
    const std::string &dir = fuzz_dir_path_store();
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.'))
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

// Made once per process, in memory when the machine has /dev/shm (the
// write-back syncs every file it writes); its path fits info_path.
inline const std::string &fuzz_dir(void)
{
    std::string &path = fuzz_dir_path_store();
    if (path.empty()) {
        char shm[] = "/dev/shm/vn_fuzz_XXXXXX", tmp[] = "/tmp/vn_fuzz_XXXXXX";
        const char *made = mkdtemp(shm);
        if (!made)
            made = mkdtemp(tmp);
        if (!made)
            abort();
        path = made;
        atexit(fuzz_remove_dir);
    }
    return path;
}

inline std::string fuzz_path(const std::string &name)
{
    return fuzz_dir() + "/" + name;
}

inline void fuzz_put_file(const std::string &name, const std::string &bytes)
{
    FILE *fp = fopen(fuzz_path(name).c_str(), "wb");
    if (!fp)
        abort();
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size())
        abort();
    fclose(fp);
}

// The whole file; "" when it is missing.
inline std::string fuzz_get_file(const std::string &name)
{
    std::string out;
    if (FILE *fp = fopen(fuzz_path(name).c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
            out.append(buf, n);
        fclose(fp);
    }
    return out;
}

inline void fuzz_remove_file(const std::string &name)
{
    unlink(fuzz_path(name).c_str());
}

// Printable form of bytes for a report.
inline std::string fuzz_show(const std::string &s, size_t max = 200)
{
    std::string out;
    for (size_t i = 0; i < s.size() && i < max; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (s.size() > max)
        out += "...";
    return out;
}
