// The quote door itself, its main renamed so that the fault matrix can run
// it in a child of its own.
#define main vn_quotes_main
#include "app/quotes.cpp"
