// Every global of the kit, and the reset that puts them back to their
// values at load so that tests can start afresh.
#include <cstring>

#include "console/render.h"
#include "kit.h"

vn_control_t vn_control;
char default_path[60];

kit_state_t kit_state;

void kit_reset(void)
{
    vn_control = vn_control_t{};
    memset(default_path, 0, sizeof default_path);
    kit_state = kit_state_t{};
    scr_init();
    scr_render_reset();
}
