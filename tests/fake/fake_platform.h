// The scripted machine the kit's unit tests run on: a clock that moves only
// when told (or when the kit waits), local keys queued by the test, the
// caller's line as two byte queues, a settable carrier. Files are real,
// in a temporary directory of the test's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct fake_exit {
    int code;  // what the kit passed to plat_exit (thrown, so tests go on)
};

struct fake_state {
    uint32_t ticks;
    int hour, minute;

    uint16_t keys[256];  // local keys, read in order
    int key_read, key_count;

    std::string line_out;  // every byte sent to the caller
    int line_tx_calls;     // plat_line_tx_now calls that took bytes
    long tx_room;          // bytes plat_line_tx_now may still take; -1 no limit
    int room_waits;        // plat_line_wait_room calls
    int process_inits;     // plat_process_init calls
    std::string line_in;   // bytes the caller will send
    size_t line_in_pos;
    int carrier;         // the caller is there
    int hung_up;         // what plat_hung_up says: PLAT_HUNG_END, PLAT_HUNG_LINE
    int driver_present;  // plat_line_init succeeds
    int line_open, dtr_lowered, purges, param_byte, deinits;
    int offered_port, offered_handle;  // the last plat_line_offer_handle; -1 none
    int offered_relayed;               // ... and whether it said the BBS relays
    int offers;
    int emulation;     // what plat_line_charset was told; -1 not called
    int line_refused;  // plat_line_init: the line's own log-in refused the caller
    // plat_line_login's answer (PLAT_LOGIN_NONE unless set) and the caller
    // it names; `logins` counts its calls, `login_port` the last one's port.
    int login;
    std::string login_name, login_terminal;
    uint32_t login_speed;
    uint16_t login_node, login_security;
    int16_t login_minutes;
    int logins, login_port;

    std::string stdout_text;
    std::string stderr_text;
    std::string log;  // VN_LOG lines, each ending in a line feed
    int spawns;
    std::string spawned;
    int spawn_result;

    // Called on every plat_wait, plat_sleep and plat_line_wait_room, before the clock moves; a test may queue
    // keys or bytes from it. The clock then moves to the deadline, or by
    // one tick when the deadline has passed; not at all in a plat_wait
    // while the caller's bytes wait, which returns at once.
    void (*on_wait)(void);
    int waits;
    // Called on every plat_line_tx_now after the bytes are taken: what happens
    // while output leaves (time passing, the caller typing or hanging up).
    void (*on_tx)(void);
    int sleeps;  // plat_sleep calls; the clock moves to the deadline
};

extern fake_state fake;

// Fresh machine: clock at `ticks`, carrier up, driver present, no keys.
void fake_reset(uint32_t ticks = 1000);
void fake_key(uint16_t key);
void fake_caller_sends(const std::string &bytes);
// Takes and clears what the caller received so far.
std::string fake_line_take(void);
