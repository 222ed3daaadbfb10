// A door that watches the carrier itself, as the kit lets one by bit 1 of
// vn_disable: it says "watching", then looks for a key and at the carrier
// every few milliseconds. A key ends it with errorlevel 10, the carrier's
// going (with a caller on a line) with 7, its own errorlevel for it.
#include <cstring>
#include <unistd.h>

#include "kit/vn_door.h"

int main(int argc, char *argv[])
{
    if (argc > 1)
        strncpy(vn_control.info_path, argv[1], sizeof vn_control.info_path - 1);
    vn_control.vn_disable = 2;  // kept by start-up
    vn_clr_scr();
    vn_printf("watching\n\r");
    for (;;) {
        if (vn_get_key(FALSE))
            vn_exit(10, FALSE);
        if (vn_control.baud != 0 && !vn_carrier())
            vn_exit(7, FALSE);
        usleep(10000);
    }
}
