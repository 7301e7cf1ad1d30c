#include "gui/run.h"

int main(int argc, char** argv) {
    Main program(argc, argv);
    return program.main();
}
