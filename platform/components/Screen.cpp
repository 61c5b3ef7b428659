/*
 * Keeps one screen and one application object per process, each made on the first call.
 */
#include "Screen.h"

namespace vantor {

TScreen& Screen() {
    static TScreen screen;
    return screen;
}

TApplication& Application() {
    static TApplication application;
    return application;
}

} // namespace vantor
