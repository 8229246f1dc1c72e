// Entry of the test programs: the tests, then a wait for fetch workers the
// tests gave up on, so none is still inside libcurl or OpenSSL while exit()
// tears them down.
#include <gtest/gtest.h>

#include "fetch/fetch_url.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    JoinAbandonedWorkers();
    return result;
}
