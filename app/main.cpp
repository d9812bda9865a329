/*
 * Connects the console receivers before AppInit can show anything, and ends with code 1 whenever
 * AppInit returns.
 */
#include "app/console.h"
#include "app/init.h"

int main(int argc, char* argv[]) {
    ConnectConsoleUi();
    AppInit(argc, argv);
    return 1;
}
