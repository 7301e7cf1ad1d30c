// Makes the README's picture of the real window: the program's own controller with a few
// channels ticked by object name, grabbed to a PNG once they have moved for a while. Run it
// under a display (tools/make-screenshot.sh starts one with Xvfb).
#include <QCheckBox>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

#include "gui/run.h"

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
    gui::Main program(program_argc, argv);
    for (const char* name : {"X_CB", "Pan_CB", "Tilt_CB", "FocLen_CB", "Aperture_CB"}) {
        auto* box = program.window->findChild<QCheckBox*>(QString::fromLatin1(name));
        if (box == nullptr) {
            std::fprintf(stderr, "%s: the window has no check box %s\n", argv[0], name);
            return 1;
        }
        box->setChecked(true);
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
