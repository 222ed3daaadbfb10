// The quote door: shows HEADER.TXT and one quotation from QUOTES.TXT drawn at
// random, waits for a key and ends with errorlevel 10.
#include <cstdint>
#include <cstring>
#include <ctime>

#include "app/quote_file.h"
#include "kit/vn_door.h"

static int64_t count;      // separator pieces in QUOTES.TXT
static int64_t line_num;   // the drawn quotation, 1 .. count
static char one_line[81];  // one piece of either file
static quote_file fp1, fp2;
static quote_index checkpoints;

int main(int argc, char *argv[])
{
    // A directory too long for the field fills it with no end, and
    // start-up ends on it rather than use a cut one.
    if (argc > 1) memcpy(vn_control.info_path, argv[1], strnlen(argv[1], sizeof vn_control.info_path));

    vn_clr_scr();  // the kit starts up here
    quote_srand((uint32_t)time(nullptr));
    vn_set_attrib(0x0A);

    quote_open(&fp1, "HEADER.TXT");
    vn_printf("\n\r\n\r\n\r\n\r");
    while (quote_read_piece(&fp1, one_line) > 0) vn_printf("%s\r", one_line);
    quote_close(&fp1);

    quote_open(&fp2, "QUOTES.TXT");
    count = quote_count(&fp2, &checkpoints);
    quote_close(&fp2);
    line_num = quote_draw(count);
    vn_set_attrib(0x0F);

    quote_open(&fp2, "QUOTES.TXT");
    quote_skip(&fp2, &checkpoints, line_num);
    vn_printf("\n\r");
    while (quote_read_piece(&fp2, one_line) > 0 && strlen(one_line) != 1) {
        vn_printf("%s\r", one_line);
    }
    quote_close(&fp2);

    vn_set_attrib(0x0E);
    vn_printf("\n\r\n\rProverbia, Silvermoth Doors");
    vn_set_attrib(0x0C);
    vn_printf("\n\rPress Any Key To Continue...");
    vn_get_key(TRUE);
    vn_exit(10, FALSE);
    return 0;
}
