// A small host program for the module: on Windows it loads VEK.mexw64 by
// LoadLibrary, finds mexFunction by name and calls it as MATLAB does,
// [X, S, E] = VEK(ratings, malicious_location, [0 0 0 K]), on a rating-like
// matrix with attack profiles; built for Linux it calls the statically
// linked module instead, for side-by-side timings. Prints the first call's
// console, the seconds of each call and a checksum of the outputs.
//   vek_mex_host [--module FILE] [--size MxN] [--iterations K] [--repeats R] [--quiet]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rating_like.h"
#include "hosts/standalone/standalone_host.h"
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "load_mex_file.h"
#endif

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: vek_mex_host [--module FILE] [--size MxN] [--iterations K] "
                 "[--repeats R] [--quiet]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // the module's "\n" as it is
    std::string module = vek::windows::programFolder() + "..\\VEK.mexw64";
#endif
    unsigned long m = 943, n = 1682;
    double iterations = 3;
    int repeats = 1;
    bool quiet = false;
    for (int k = 1; k < argc; ++k) {
        const std::string option = argv[k];
        const bool hasValue = k + 1 < argc;
        if (option == "--size" && hasValue) {
            if (std::sscanf(argv[++k], "%lux%lu", &m, &n) != 2) {
                return usage();
            }
        } else if (option == "--iterations" && hasValue) {
            iterations = std::atof(argv[++k]);
        } else if (option == "--repeats" && hasValue) {
            repeats = std::max(1, std::atoi(argv[++k]));
#ifdef _WIN32
        } else if (option == "--module" && hasValue) {
            module = argv[++k];
#endif
        } else if (option == "--quiet") {
            quiet = true;
        } else {
            return usage();
        }
    }

#ifdef _WIN32
    vek::windows::MexFile file;
    std::string error;
    if (!vek::windows::loadMexFile(module, &file, &error)) {
        std::fprintf(stderr, "vek_mex_host: %s\n", error.c_str());
        return 1;
    }
#endif

    // 6.3% of the entries rated, as in a well-known 943 x 1682 data set;
    // 5% of the users attack with 5% filler.
    const std::size_t attackers = std::max<std::size_t>(1, m / 20);
    const vek::windows::RatingLike data = vek::windows::ratingLike(m, n, 0.063, attackers, 0.05, 1);

    std::vector<double> seconds;
    for (int r = 0; r < repeats; ++r) {
        vek::standalone::Host host;
        const mxArray* ratings = host.matrix(m, n, data.ratings);
        const mxArray* location = host.matrix(m, n, data.location);
        const mxArray* params = host.matrix(1, 4, {0, 0, 0, iterations});
        const auto start = std::chrono::steady_clock::now();
        const vek::standalone::CallResult result = host.call(3, {ratings, location, params});
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        seconds.push_back(elapsed.count());
        if (r == 0 && !quiet) {
            std::fputs(result.console.c_str(), stdout);
        }
        if (result.failed || result.interrupted) {
            std::fprintf(stderr, "vek_mex_host: the call failed: %s %s\n",
                         result.errorIdentifier.c_str(), result.errorMessage.c_str());
            return 1;
        }
        if (r == 0) {
            const char* names[] = {"X", "S", "E"};
            for (int k = 0; k < 3; ++k) {
                double sum = 0.0;
                std::size_t nonZero = 0;
                for (double v : vek::standalone::Host::values(result.outputs[k])) {
                    sum += std::fabs(v);
                    nonZero += v != 0.0;
                }
                std::printf("sum |%s| = %.17g, %zu non-zero\n", names[k], sum, nonZero);
            }
        }
        std::printf("call %d: %.3f s\n", r + 1, seconds.back());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%lu x %lu, %g iterations: fastest %.3f s, median %.3f s\n", m, n, iterations,
                seconds.front(), seconds[seconds.size() / 2]);
    return 0;
}
