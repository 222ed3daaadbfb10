// A call with a caller on a socketpair and the sysop at a console
// (VN_CONSOLE on a pty), DOOR.SYS in a node directory of its own: what the
// tests of the sysop's keys, screen and busy line start from.
#pragma once

#include "door_runner.h"

namespace e2e {

struct console_session {
    std::string work, drop;
    door d;
    vt_screen vt;  // the sysop's screen as drawn so far
};

struct console_call {
    std::string minutes = "120";        // DOOR.SYS's minutes left
    std::vector<std::string> env = {};  // extra NAME=value for the door
    std::string header = "";            // HEADER.TXT; none when empty
};

inline console_session start_console_call(const console_call &c = {})
{
    console_session s;
    s.work = temp_dir();
    s.drop = s.work + "/node";
    mkdir(s.drop.c_str(), 0755);
    if (!c.header.empty())
        write_file(s.work + "/HEADER.TXT", c.header);
    write_file(s.work + "/QUOTES.TXT", "\r\nQuote.\r\n");
    write_file(s.drop + "/DOOR.SYS", door_sys("COM1:", "38400", "JOHN SMITH", c.minutes));
    door_options o = options(s.work, s.drop, true, true);
    o.console_by_name = true;
    o.env = c.env;
    s.d = start_door(o);
    return s;
}

// The drop file as the door wrote it back, by lines.
inline std::vector<std::string> written(const console_session &s)
{
    std::string text = read_file(s.drop + "/DOOR.SYS");
    if (text.empty())
        text = read_file(s.drop + "/door.sys");
    return crlf_split(text);
}

// Waits until the door is at its prompt on both screens.
inline void at_prompt(console_session &s)
{
    std::string caller = read_until_text(s.d.caller, "Continue...");
    ASSERT_NE(caller.find("Continue..."), std::string::npos);
    ASSERT_TRUE(console_shows(s.d.console, s.vt, "Continue..."));
}

}  // namespace e2e
