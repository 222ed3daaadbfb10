// vn-attach draws the door's screen in its own terminal's character set:
// UTF-8 glyphs where the locale says UTF-8, one-column ASCII stand-ins
// elsewhere (LANG=C), never bytes the terminal cannot show.
#include "attach_runner.h"

using namespace e2e;

namespace {

// The bytes vn-attach wrote while attached under `lang`.
std::string attached_under(const std::string &lang)
{
    std::string work = temp_dir(), run = work + "/run";
    write_file(work + "/DOOR.SYS", door_sys_on_node("1"));
    write_file(work + "/QUOTES.TXT", "\r\nQuote.\r\n");
    write_file(work + "/HEADER.TXT", "\xc9\xcd\xcd\xbb Box\r\n");  // CP437 double box corners
    door d = start_door(attachable(work, work, run, "/dev/null"));
    EXPECT_NE(read_until_text(d.caller, "Continue...", 5000).find("Continue..."), std::string::npos);
    setenv("LANG", lang.c_str(), 1);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    attacher a = start_attach(run, {"1"});
    unsetenv("LANG");
    EXPECT_TRUE(console_shows(a.tty, a.vt, "Continue...")) << a.vt.raw;
    EXPECT_TRUE(console_shows(a.tty, a.vt, "Box")) << a.vt.raw;
    send(a.tty, "\x1d");
    EXPECT_EQ(wait_attach(a), 0);
    std::string raw = a.vt.raw;
    close_attach(a);
    send(d.caller, "x");
    EXPECT_EQ(wait_door(d), 10);
    close_door(d);
    return raw;
}

}  // namespace

TEST(AttachCharset, TheDoorDrawsInTheAttachingTerminalsCharacterSet)
{
    std::string utf8 = attached_under("C.UTF-8");
    EXPECT_NE(utf8.find("\xe2\x95\x94"), std::string::npos) << "no UTF-8 box corner under C.UTF-8";
    std::string plain = attached_under("C");
    EXPECT_EQ(plain.find("\xe2\x95\x94"), std::string::npos) << "UTF-8 sent to a LANG=C terminal";
    EXPECT_NE(plain.find("+==+ Box"), std::string::npos) << plain;
    for (unsigned char c : plain)
        ASSERT_LT(c, 0x80) << "a byte a LANG=C terminal cannot show";
}
