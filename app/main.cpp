// Process entry. SDL's start-up code does not call SDL_main on Linux, so main
// does, with the arguments as they came (UTF-8 under a UTF-8 locale).
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "app/driver.h"

extern "C" int SDL_main(int argc, char* argv[]) { return Mossvale__USA__main(argc, argv); }

int main(int argc, char* argv[]) {
    SDL_SetMainReady();
    return SDL_main(argc, argv);
}
