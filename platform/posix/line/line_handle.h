// The descriptor a drop file named as the caller's line (DOOR32.SYS), kept
// for the line's open. Not seen by the kit.
#pragma once

// The stream socket offered for `port` by plat_line_offer_handle; -1 when
// none was (or the offer was not a stream socket). plat_line_init takes it
// when FOSSIL_COM<port+1> is unset, as if that said fd:N.
int posix_line_offered_fd(int port);
// Non-zero when the BBS relays through the offered socket: it must not be
// shut down, only closed.
int posix_line_offered_relayed(int port);
