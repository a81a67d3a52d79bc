#ifndef VEK_EMBEDDED_HOST_BLAS_THREADS_H
#define VEK_EMBEDDED_HOST_BLAS_THREADS_H

// The thread count of the BLAS the process has loaded, for hosts that run
// the Gram route (whose LAPACK and BLAS calls use those threads). Only
// OpenBLAS has the setting; its functions are looked up at run time, so a
// reference BLAS (which has no threads) works unchanged. Nothing is cached:
// the lookup is a few hundred nanoseconds against a detection's seconds.

#include <dlfcn.h>

namespace vek {
namespace blas {

// The threads OpenBLAS uses now, or 0 when the loaded BLAS has no setting.
inline int threads() {
    void* found = dlsym(RTLD_DEFAULT, "openblas_get_num_threads");
    if (found == nullptr) {
        return 0;
    }
    return reinterpret_cast<int (*)()>(found)();
}

// Sets the threads of OpenBLAS for the whole process; false, changing
// nothing, when the loaded BLAS has no setting or count is below 1.
inline bool setThreads(int count) {
    void* found = dlsym(RTLD_DEFAULT, "openblas_set_num_threads");
    if (found == nullptr || count < 1) {
        return false;
    }
    reinterpret_cast<void (*)(int)>(found)(count);
    return true;
}

// Sets count threads (when count > 0 and the BLAS has the setting) for the
// lifetime of the object and puts the earlier count back after it. The
// setting is the process's: one run at a time should hold one.
class ScopedThreads {
public:
    explicit ScopedThreads(int count) : previous_(count > 0 ? threads() : 0) {
        if (previous_ > 0 && !setThreads(count)) {
            previous_ = 0;
        }
    }
    ~ScopedThreads() {
        if (previous_ > 0) {
            setThreads(previous_);
        }
    }
    ScopedThreads(const ScopedThreads&) = delete;
    ScopedThreads& operator=(const ScopedThreads&) = delete;

private:
    int previous_;
};

}  // namespace blas
}  // namespace vek

#endif
