// korv: the program as installed.
#include "tools/korv_main.h"

int main(int argc, char** argv) { return korv_main(argc, argv); }
