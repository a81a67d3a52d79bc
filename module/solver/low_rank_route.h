#ifndef VEK_SOLVER_LOW_RANK_ROUTE_H
#define VEK_SOLVER_LOW_RANK_ROUTE_H

#include <cstddef>

// The two ways the low-rank step reaches X. Both print the same rank line
// and give the same X within floating-point error.
enum class LowRankRoute {
    // The thin BDCSVD of the targets T: the default, and the reference.
    svd,
    // The eigenvectors of the Gram matrix of T's smaller side (T*T' when
    // m <= n, else T'*T), taken from a BDCSVD of that matrix. Faster, but
    // its error grows like eps * (sigma1 / mu)^2, so an iteration where
    // that could show, or where a singular value lies too close to the
    // shrink amount mu to tell its side, uses the svd route instead.
    gram,
};

// How a call selects the route: a params of at least five elements whose
// fifth (params(5) in Octave, params[4] here) is exactly 1 selects the
// Gram route; anything else, including no fifth element, keeps the svd
// route. The first four elements keep their meaning either way, so a front
// end that wants the Gram route with the default hyper-parameters passes
// [0 0 0 0 1]. elementCount is the number of doubles params points to.
inline LowRankRoute lowRankRouteOf(const double* params, std::size_t elementCount) {
    return elementCount >= 5 && params[4] == 1.0 ? LowRankRoute::gram : LowRankRoute::svd;
}

#endif
