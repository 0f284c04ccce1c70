// The main of the network test programs: an application object for the wires' and sockets' event
// loops, except in a child run that checks what happens without one. It lives until the process
// exits, as the one a test makes on first need does, so that work the wire threads still hold at
// the end of a test is let go before the leak check.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "network/LoopbackCentral.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("VELTRANO_TEST_NO_APPLICATION")) veltrano::testing::ensureApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
