// A tiny plug-in that the dynamic-library tests load.
extern "C" int VantorTestEntry() {
    return 42;
}
