// The sysop's Alt keys that a terminal sends as accented letters (8-bit
// meta): which the kit takes as keys, in chat and out of it, through the key
// decoder as start-up leaves it.
#include "console/keys.h"
#include "kit_test.h"

namespace {

enum : uint16_t { ALT_C = 0x2E00, ALT_D = 0x2000, ALT_H = 0x2300 };

// The key a terminal's bytes stand for, when they may be 8-bit meta.
uint16_t key_of(const char *bytes)
{
    scr_keys_reset();
    for (const char *p = bytes; *p; ++p)
        scr_keys_feed(static_cast<uint8_t>(*p));
    scr_keys_expire();
    uint16_t key = scr_keys_next();
    EXPECT_EQ(scr_keys_next(), 0);
    return key;
}

TEST(MetaKeys, AnAltKeySentAsALetterIsTheKeyWhereItIsBound)
{
    start_kit(2400);  // start-up has told the decoder to ask the kit
    const char a_umlaut[] = "\xc3\xa4", a_tilde[] = "\xc3\xa3", n_tilde[] = "\xc3\xb1", e_grave[] = "\xe8";
    EXPECT_EQ(key_of(a_umlaut), ALT_D);
    EXPECT_EQ(key_of(a_tilde), ALT_C);
    EXPECT_EQ(key_of(e_grave), ALT_H);
    EXPECT_EQ(key_of(n_tilde), 0x00A4);  // Alt-Q is nobody's: ñ
    // The application's hot keys count; a key bound to nothing is a letter.
    vn_control.vn_num_keys = 1;
    vn_control.vn_hot_key[0] = 0x1000;
    EXPECT_EQ(key_of(n_tilde), 0x1000);
    vn_control.vn_num_keys = 0;
    vn_control.key_drop2bbs = 0x3D00;
    EXPECT_EQ(key_of(a_umlaut), 0x0084);
    // In chat the letters are text; the chat key still ends chat.
    vn_control.key_drop2bbs = ALT_D;
    kit_state.in_chat = 1;
    EXPECT_EQ(key_of(a_umlaut), 0x0084);
    EXPECT_EQ(key_of(e_grave), 0x008A);
    EXPECT_EQ(key_of(a_tilde), ALT_C);
    kit_state.in_chat = 0;
    scr_keys_reset();
}

}  // namespace
