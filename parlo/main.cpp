// The desktop client: the application object runs the whole program.
#include "ui/qv_mini_app.h"

int main(int argc, char **argv)
{
    return theApp.Run(argc, argv);
}
