/*
 * Hands control to the shared start-up sequence with the main-window steps filled in.
 */
#include "app/mainwindowentry.h"

int main(int argc, char** argv)
{
    return halvex3::RunProgram(argc, argv, MainWindowEntry());
}
