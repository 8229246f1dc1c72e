// Entry of the window tests: one QApplication for all of them, on the
// offscreen platform unless told otherwise (also while ctest lists them).
#include <QApplication>

#include <gtest/gtest.h>

#include "fetch/fetch_url.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Runs of the tests may have given up on fetches: let those workers end
    // before exit() tears down the libraries they are in.
    JoinAbandonedWorkers();
    return result;
}
