// main() of the test programs cross-built for Windows. The console is put
// in binary mode first: in text mode the C runtime writes "\r\n", and the
// test lists that CTest reads back under Wine would carry the "\r".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
