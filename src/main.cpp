/*
 * Starts the GUI and returns its event loop's exit code.
 */
#include "gui/run.h"

int main(int argc, char** argv) {
    gui::Main program(argc, argv);
    return program.main();
}
