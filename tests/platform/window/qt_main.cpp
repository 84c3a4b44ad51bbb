// GoogleTest main for the window tests: one QApplication for the whole run, offscreen unless a platform
// is chosen (test discovery runs without the test environment), with a runtime folder of its own when the
// environment gives none (Qt would make /tmp/runtime-<user> and leave it).
#include <stdlib.h>

#include <QApplication>

#include <gtest/gtest.h>

#include "platform/window/platform.h"
#include "temp_folder.h"

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    TempFolder runtime("pl_qt_runtime.");
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") && !runtime.Path().empty())
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    PrepareWindowPlatform();
    QApplication app(argc, argv);
    InitWindowLayer();
    return RUN_ALL_TESTS();
}
