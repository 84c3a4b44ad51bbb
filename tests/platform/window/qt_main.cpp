// GoogleTest main for the window tests: one QApplication for the whole run, offscreen unless a platform
// is chosen (test discovery runs without the test environment), with a runtime folder of its own when the
// environment gives none.
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/window/platform.h"
#include "support/runtime_folder.h"

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    RuntimeFolder runtime; // outlives the application
    PrepareWindowPlatform();
    QApplication app(argc, argv);
    InitWindowLayer();
    return RUN_ALL_TESTS();
}
