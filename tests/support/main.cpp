// main.cpp - the test executables' main: the suite-wide switches, then
// every test GoogleTest was asked for.
#include <gtest/gtest.h>

#include "piecetuning.h"

int main(int argc, char** argv) {
    pxltest::ApplyPiecesSwitch();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
