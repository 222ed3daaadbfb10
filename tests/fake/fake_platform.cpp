// The fake machine behind platform.h for the kit's unit tests.
#include "fake/fake_platform.h"

#include "platform/platform.h"

#include <cstdio>
#include "console/screen.h"

// Backs the platform calls with one global record. Tests script its inputs (keys, caller bytes,
// carrier, clock), and the plat_ functions read those and leave counters, flags and text behind
// for the test to check. A test calls fake_reset first, queues its input, runs the kit, then
// inspects the record. Time moves only in the wait and sleep calls, while on_wait and on_tx let a
// test change the record in the middle of a call.
fake_state fake;

void fake_reset(uint32_t ticks)
{
    fake.ticks = ticks;
    fake.hour = 12;
    fake.minute = 34;
    fake.key_read = fake.key_count = 0;
    fake.line_out.clear();
    fake.line_tx_calls = 0;
    // With no room limit plat_line_tx_now also skips its gone-line check, so a test of a lost line
    // must set tx_room to 0 or more.
    fake.tx_room = -1;
    fake.room_waits = fake.process_inits = 0;
    fake.line_in.clear();
    fake.line_in_pos = 0;
    fake.carrier = 1;
    fake.hung_up = 0;
    fake.sleeps = 0;
    fake.driver_present = 1;
    fake.line_open = fake.dtr_lowered = fake.purges = fake.deinits = 0;
    fake.param_byte = -1;
    fake.offered_port = fake.offered_handle = -1;
    fake.offers = 0;
    fake.emulation = -1;
    fake.line_refused = 0;
    fake.login = PLAT_LOGIN_NONE;
    fake.login_name = "John Smith";
    fake.login_terminal = "ansi-bbs";
    fake.login_speed = 38400;
    fake.login_node = 3;
    fake.login_security = 10;
    fake.login_minutes = 60;
    fake.logins = 0;
    fake.login_port = -1;
    fake.stdout_text.clear();
    fake.stderr_text.clear();
    fake.log.clear();
    fake.spawns = 0;
    fake.spawned.clear();
    fake.spawn_result = 1;
    fake.on_wait = nullptr;
    fake.waits = 0;
    fake.on_tx = nullptr;
}

void fake_key(uint16_t key)
{
    // The indexes do not wrap, so the limit is 256 keys per reset, even if earlier ones were read;
    // further keys are dropped.
    if (fake.key_count < 256)
        fake.keys[fake.key_count++] = key;
}

void fake_caller_sends(const std::string &bytes)
{
    fake.line_in += bytes;
}

std::string fake_line_take(void)
{
    std::string out;
    out.swap(fake.line_out);
    return out;
}

int plat_line_init(int)
{
    if (!fake.driver_present)
        return 0;
    // A refused log-in still leaves the line marked open; only a missing driver does not.
    fake.line_open = 1;
    return fake.line_refused ? static_cast<int>(PLAT_LINE_REFUSED) : static_cast<int>(PLAT_DRIVER_PRESENT);
}

int plat_line_login(int port, plat_login *out)
{
    fake.logins++;
    fake.login_port = port;
    // For any other answer `out` is left untouched.
    if (fake.login == PLAT_LOGIN_DONE) {
        fake.line_open = 1;
        *out = plat_login{};
        snprintf(out->name, sizeof out->name, "%s", fake.login_name.c_str());
        snprintf(out->terminal, sizeof out->terminal, "%s", fake.login_terminal.c_str());
        out->speed = fake.login_speed;
        out->node = fake.login_node;
        out->minutes = fake.login_minutes;
        out->security = fake.login_security;
    }
    return fake.login;
}

void plat_line_set_params(int, uint8_t params)
{
    fake.param_byte = params;
}

void plat_line_charset(int, int emulation)
{
    fake.emulation = emulation;
}

// As the real line: at least min(count, PLAT_TX_WHOLE) or nothing, and
// a line that is gone says so. Without a room limit every byte goes.
int plat_line_tx_now(int, const uint8_t *bytes, int count)
{
    if (count <= 0)
        return 0;
    long n = count;
    if (fake.tx_room >= 0) {
        if (!fake.carrier || fake.hung_up || fake.deinits)
            return PLAT_TX_GONE;
        // With room 10 and count 50, n is 10. It goes out if PLAT_TX_WHOLE is 10 or less;
        // otherwise the call returns 0, the room stays 10 and on_tx is not called.
        n = fake.tx_room < count ? fake.tx_room : count;
        if (n < (count < PLAT_TX_WHOLE ? count : PLAT_TX_WHOLE))
            return 0;
        fake.tx_room -= n;
    }
    fake.line_out.append(reinterpret_cast<const char *>(bytes), static_cast<size_t>(n));
    if (n > 0)
        fake.line_tx_calls++;
    // The result is already settled here, so a hang-up made by the hook shows only from the next
    // call on.
    if (fake.on_tx)
        fake.on_tx();
    return static_cast<int>(n);
}

// The clock moves as in plat_wait; the test's on_wait may make room.
void plat_line_wait_room(int, int, uint32_t deadline)
{
    fake.room_waits++;
    if (fake.on_wait)
        fake.on_wait();
    // The signed difference survives wrap-around: deadline 5 with ticks at 0xFFFFFFFB gives 10,
    // still ahead.
    if (static_cast<int32_t>(deadline - fake.ticks) > 0)
        fake.ticks = deadline;
    else
        fake.ticks++;
}

uint16_t plat_line_status(int)
{
    uint16_t status = 0;
    if (fake.carrier)
        status |= PLAT_STATUS_CARRIER;
    if (fake.line_in_pos < fake.line_in.size())
        status |= PLAT_STATUS_DATA;
    return status;
}

int plat_quiet(int port, uint32_t tick)
{
    // Equality with the carrier bit alone fails both on waiting data and on a lost carrier. A
    // negative port skips the line.
    return !fake.hung_up && !plat_key_waiting() && fake.ticks == tick &&
           (port < 0 || plat_line_status(port) == PLAT_STATUS_CARRIER);
}

uint8_t plat_line_rx(int)
{
    // An empty queue reads as 0, the same as a real zero byte; PLAT_STATUS_DATA tells them apart.
    if (fake.line_in_pos >= fake.line_in.size())
        return 0;
    return static_cast<uint8_t>(fake.line_in[fake.line_in_pos++]);
}

void plat_line_purge(int)
{
    fake.purges++;
    fake.line_in.clear();
    // The position must go back with the queue, or bytes queued later would be skipped.
    fake.line_in_pos = 0;
}

void plat_line_dtr(int, int up)
{
    if (!up)
        fake.dtr_lowered++;
}

void plat_line_offer_handle(int port, int handle, int relayed)
{
    fake.offers++;
    fake.offered_port = port;
    fake.offered_handle = handle;
    fake.offered_relayed = relayed;
}

void plat_line_deinit(int)
{
    // A non-zero count also makes a room-limited plat_line_tx_now answer PLAT_TX_GONE.
    fake.deinits++;
    fake.line_open = 0;
}

void plat_console_open(int) {}

void plat_console_offer(int, const char *, int (*)(void), int (*)(void)) {}

int plat_key_waiting(void)
{
    return fake.key_read < fake.key_count;
}

uint16_t plat_key_read(void)
{
    if (fake.key_read >= fake.key_count)
        return 0;
    return fake.keys[fake.key_read++];
}

void plat_console_flush(void) {}

void plat_console_update(void) {}

uint32_t plat_ticks(void)
{
    return fake.ticks;
}

void plat_time_of_day(int *hour, int *minute)
{
    *hour = fake.hour;
    *minute = fake.minute;
}

void plat_wait(uint32_t deadline)
{
    fake.waits++;
    // Runs before the check below, so bytes queued by the hook end this wait with the clock
    // unmoved.
    if (fake.on_wait)
        fake.on_wait();
    // As the real wait, back at once while the caller's bytes wait.
    if (fake.line_in_pos < fake.line_in.size())
        return;
    if (static_cast<int32_t>(deadline - fake.ticks) > 0)
        fake.ticks = deadline;
    else
        fake.ticks++;
}

void plat_sleep(uint32_t deadline)
{
    fake.sleeps++;
    if (fake.on_wait)
        fake.on_wait();
    // Unlike plat_wait, waiting bytes do not cut this short, and a passed deadline leaves the
    // clock alone.
    if (static_cast<int32_t>(deadline - fake.ticks) > 0)
        fake.ticks = deadline;
}

int plat_hung_up(void)
{
    return fake.hung_up;
}

void plat_process_init(void)
{
    fake.process_inits++;
}

void plat_stdout(const char *text)
{
    fake.stdout_text += text;
}
void plat_stderr(const char *text)
{
    fake.stderr_text += text;
}
void plat_log(const char *text)
{
    fake.log += std::string(text) + "\n";
}

const char *plat_shell(void)
{
    return "/bin/fake-shell";
}

int plat_spawn(const char *command)
{
    fake.spawns++;
    // A std::string cannot be assigned from a null pointer, so a null command is recorded as text.
    fake.spawned = command ? command : "(null)";
    return fake.spawn_result;
}

[[noreturn]] void plat_exit(int code)
{
    // Throwing keeps the noreturn promise while letting the test catch the code.
    throw fake_exit{code};
}
