// A door of someone else's, linked with the kit's static libraries as any
// door is, that happens to define names the kit uses inside: its globals,
// its helpers, the console's pieces. If the kit exported any of them, this
// door would not link, or the kit would run the door's code in place of
// its own. It runs a call from a DOOR.SYS to the exit and checks that the
// kit did its work with its own state while the door's stayed the door's.
// Prints "all well" on success: start-up's critical errors end a door with
// exit code 0 as well.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "kit/vn_door.h"

// ---- The door's own names ----------------------------------------------------

int inited = 42;
int warned = 7;
int chatted = 3;
int kernal_active = 5;
int in_chat = 9;
int sysop_key = 11;
int local_key = 13;
int last_status = 15;
int status_line = 17;
int cur_attrib = 19;
int b_head = 21, b_tail = 23;
int is_sysop = 25, is_cosys = 27;
long last_activity = 29, last_minute = 31, last_statup = 33;
char storestr[4] = "own";
char info_line[4] = "own";
char ipath[4] = "own";
char info_files[4] = "own";
char printf_string[4] = "own";
char warning_text[4] = "own";
char input_buffer[4] = "own";
char exitinfo[4] = "own";
char ext_exitinfo[4] = "own";
struct user_text_t {
    int x;
} user_text = {35};

static int door_calls;  // how often the kit ran one of the door's functions

// Names the line's own structures have: a door's classes of these names,
// with constructors of their own, must not meet the kit's.
struct line {
    int n;
    line() : n(17) {}
};
struct line_tx {
    int n;
    line_tx() : n(19) {}
};
static line door_line;
static line_tx door_tx;
// clang-format off
void line_tx_put(void) { door_calls++; }
const char *line_end_type(void) { return "own"; }

void chat(void) { door_calls++; }
int get_char(void) { return door_calls++, 'Z'; }
void add_to_buffer(uint8_t) { door_calls++; }
void giveup_slice(void) { door_calls++; }
uint32_t kernel_next_deadline(void) { return door_calls++, 0; }
void show_text(const char *) { door_calls++; }
void call_hook(vn_hook) { door_calls++; }
void store_cursor(void) { door_calls++; }
void restore_cursor(void) { door_calls++; }
void status_refresh(void) { door_calls++; }
void display_time(void) { door_calls++; }
void display_flags(uint8_t) { door_calls++; }
void display_date(const char *) { door_calls++; }
void set_first_defaults(void) { door_calls++; }
void set_second_defaults(void) { door_calls++; }
void toname(char *) { door_calls++; }
const char *makepath(const char *, const char *) { return door_calls++, "/nowhere"; }
char *first_word(const char *, char *out) { return door_calls++, out; }
const char *other_words(const char *) { return door_calls++, ""; }
void take_name(char *, int, const char *) { door_calls++; }
int take_number(const char *, long *) { return door_calls++, 0; }
int8_t com_port(const char *) { return door_calls++, 0; }
uint32_t as_speed(long) { return door_calls++, 0; }
void text_printf(FILE *, const char *, ...) { door_calls++; }
void read_exitinfo(void) { door_calls++; }
void write_exitinfo(void) { door_calls++; }
int read_exitinfo_primitive(FILE *, uint16_t) { return door_calls++, 0; }
int write_exitinfo_primitive(FILE *, uint16_t) { return door_calls++, 0; }
void c2pasc(uint8_t *, const char *, int) { door_calls++; }
void pasc2c(char *, const uint8_t *, int) { door_calls++; }
const char *cp437_utf8(uint8_t) { return door_calls++, "?"; }
void render_invalidate(void) { door_calls++; }
void render_set_size(int, int) { door_calls++; }
size_t render_frame(char *, size_t) { return door_calls++, 0; }
const char *render_reset_sequence(void) { return door_calls++, ""; }
void keys_reset(void) { door_calls++; }
void keys_feed(uint8_t) { door_calls++; }
uint16_t keys_next(void) { return door_calls++, 0; }
int keys_partial(void) { return door_calls++, 0; }
void keys_expire(void) { door_calls++; }
uint16_t keys_plain(uint8_t) { return door_calls++, 0; }
// clang-format on

// ---- The run -------------------------------------------------------------------

static int failures;

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "door with the kit's names: %s\n", what);
        failures++;
    }
}

static std::string slurp(const std::string &path)
{
    std::string text;
    if (FILE *fp = fopen(path.c_str(), "rb")) {
        char buf[512];
        for (size_t n; (n = fread(buf, 1, sizeof buf, fp)) > 0;)
            text.append(buf, n);
        fclose(fp);
    }
    return text;
}

int main()
{
    char dir[] = "/tmp/vn_names_XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string door_sys = std::string(dir) + "/DOOR.SYS";
    // A local call (COM0:), 29 lines, the caller in capitals.
    const char *lines[29] = {"COM0:",    "0",        "8",           "1",        "0",        "Y",      "Y",  "Y",
                             "Y",        "JOHN DOE", "SPRINGFIELD", "555-1234", "555-4321", "SECRET", "50", "17",
                             "12/20/26", "7200",     "60",          "GR",       "24",       "N",      "",   "0",
                             "01/01/70", "42",       "3",           "9",        "0"};
    if (FILE *fp = fopen(door_sys.c_str(), "wb")) {
        for (const char *l : lines)
            fprintf(fp, "%s\r\n", l);
        fclose(fp);
    }

    snprintf(vn_control.info_path, sizeof vn_control.info_path, "%s", dir);
    vn_clr_scr();  // start-up: DOOR.SYS read, screen laid out, status page 1
    vn_control.vn_noexit = 1;
    vn_printf("@%cHello, %s\n\r", 0x0E, vn_control.user_name);
    vn_set_statusline(2);
    check(vn_get_key(FALSE) == 0, "a key came from nowhere");
    vn_clear_keybuffer();
    vn_exit(10, 0);

    check(strcmp(vn_control.user_name, "John Doe") == 0, "the kit did not read the caller's name");
    check(vn_control.user_timelimit == 60, "the kit did not read the caller's minutes");
    std::string written = slurp(std::string(dir) + "/DOOR.SYS") + slurp(std::string(dir) + "/door.sys");
    check(written.find("\r\nJohn Doe\r\n") != std::string::npos, "the kit did not write DOOR.SYS back");
    check(door_calls == 0, "the kit ran the door's functions");
    check(door_line.n == 17 && door_tx.n == 19, "the door's own line classes were built by another constructor");
    check(inited == 42 && warned == 7 && chatted == 3 && kernal_active == 5 && in_chat == 9 && sysop_key == 11 &&
              local_key == 13 && last_status == 15 && status_line == 17 && cur_attrib == 19 && b_head == 21 &&
              b_tail == 23 && is_sysop == 25 && is_cosys == 27 && last_activity == 29 && last_minute == 31 &&
              last_statup == 33 && user_text.x == 35,
          "the kit changed the door's numbers");
    for (const char *own :
         {storestr, info_line, ipath, info_files, printf_string, warning_text, input_buffer, exitinfo, ext_exitinfo})
        check(strcmp(own, "own") == 0, "the kit changed the door's texts");

    unlink((std::string(dir) + "/DOOR.SYS").c_str());
    unlink((std::string(dir) + "/door.sys").c_str());
    rmdir(dir);
    if (failures == 0)
        fprintf(stderr, "door with the kit's names: all well\n");
    return failures ? 1 : 0;
}
