// The entry point on POSIX: the arguments are bytes, taken as UTF-8.
#include "Main.h"

int main(int argc, char** argv) { return MemxfrMain(std::vector<std::string>(argv + 1, argv + argc), argv[0]); }
