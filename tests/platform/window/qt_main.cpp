// GoogleTest main for the window tests: one QApplication for the whole run, offscreen unless a platform
// is chosen (test discovery runs without the test environment).
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/window/platform.h"

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    PrepareWindowPlatform();
    QApplication app(argc, argv);
    InitWindowLayer();
    return RUN_ALL_TESTS();
}
