// Makes the README's picture of the real window: the program's own controller with a few
// channels ticked, grabbed to a PNG once they have moved for a while. Run it under a display
// (tools/make-screenshot.sh starts one with Xvfb).
#include <QCheckBox>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

#include "run.h"

namespace {

constexpr int moving_ms = 1500;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    int program_argc = 1;
    Main program(program_argc, argv);
    for (const std::size_t channel :
         {channel_index("x"), channel_index("pan"), channel_index("tilt"), channel_index("foclen"),
          channel_index("aperture")}) {
        program.channel_cb[channel]->setChecked(true);
    }
    bool saved = false;
    QTimer::singleShot(moving_ms, program.window.get(), [&] {
        saved = program.window->grab().save(output, "PNG");
        program.window->close();
    });
    const int exit_code = program.main();
    if (!saved) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return exit_code;
}
