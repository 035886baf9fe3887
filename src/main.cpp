// The process entry: everything happens in the engine core.
#include "common/com_main.h"

int main(int argc, char **argv) { return Com_Main(argc, argv); }
