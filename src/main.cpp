// The process entry: everything happens in the engine shell.
#include "shell/sh_public.h"

int main(int argc, char **argv) { return Com_Main(argc, argv); }
