// The kit's input ring, filled by the kernel from both keyboards, and the
// calls that read it.
#include <cstring>

#include "kit.h"
#include "platform/platform.h"

// Backspace, space, backspace: steps onto the last character, blanks it and steps back again.
static const char backstr[4] = {0x08, 0x20, 0x08, 0};

void kit_add_to_buffer(uint8_t ch)
{
    int16_t next = static_cast<int16_t>((kit_state.b_head + 1) % KIT_INPUT_RING);
    // One slot stays free, so that equal head and tail can only mean empty. With a ring of 64,
    // head 63 and tail 0 give next 0: 63 bytes are held and the new one is dropped.
    if (next == kit_state.b_tail)
        return;
    kit_state.input_buffer[kit_state.b_head] = ch;
    kit_state.b_head = next;
}

int kit_get_char(void)
{
    // A stored zero byte also comes back as 0, so vn_get_key compares head and tail itself before
    // calling.
    if (kit_state.b_head == kit_state.b_tail)
        return 0;
    uint8_t ch = kit_state.input_buffer[kit_state.b_tail];
    kit_state.b_tail = static_cast<int16_t>((kit_state.b_tail + 1) % KIT_INPUT_RING);
    return ch;
}

// Blocks until input or the kernel's next deadline, where DOS gave its
// time slice to DESQview.
static void giveup_slice(void)
{
    plat_wait(kit_next_deadline());
}

int vn_get_key(int wait)
{
    if (!kit_state.inited)
        vn_init();
    for (;;) {
        // The pass fills the ring, so it runs before the look, even when the caller does not wait.
        vn_kernal();
        if (kit_state.b_head != kit_state.b_tail)
            return kit_get_char();
        if (!wait)
            return 0;
        giveup_slice();
    }
}

void vn_clear_keybuffer(void)
{
    kit_state.b_head = kit_state.b_tail = 0;
    if (!kit_state.inited)
        vn_init();
    if (vn_control.baud != 0)
        plat_line_purge(vn_control.port);
    vn_kernal();
}

void vn_input_str(char *buffer, int max_length, uint8_t min_char, uint8_t max_char)
{
    static uint8_t key;
    static int16_t length;
    length = 0;
    if (!kit_state.inited)
        vn_init();
    for (;;) {
        key = static_cast<uint8_t>(vn_get_key(TRUE));
        if (key == 13) {
            buffer[length] = '\0';
            vn_disp_str("\n\r");
            return;
        }
        // Backspace is Ctrl-H on old terminals and DEL on today's; a DEL
        // with nothing to erase is no character either.
        if ((key == 8 || key == 0x7F) && length > 0) {
            vn_disp_str(backstr);
            length--;
            continue;
        }
        if (key == 0x7F)
            continue;
        if (key < min_char || key > max_char || length >= max_length)
            continue;
        char echo[2] = {static_cast<char>(key), 0};
        vn_disp_str(echo);
        buffer[length++] = static_cast<char>(key);
    }
}
