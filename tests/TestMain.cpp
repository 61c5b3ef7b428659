// The main of every test program: the process takes its locale from the
// environment, as the programs of the system do, so that the suites can be
// run again under Chinese GBK, BIG5 and UTF-8 locales (LOCPATH, LC_ALL).
#include <clocale>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
