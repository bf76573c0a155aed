// tarnwick: the desktop program (launcher, worker and crash report in one
// executable; see app/Shell.h).
#include "app/Shell.h"

int main(int argc, char** argv) { return tarnwick::app::RunProcess(argc, argv); }
