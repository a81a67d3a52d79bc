#ifndef VEK_SOLVER_LAPACK_ROUTINES_H
#define VEK_SOLVER_LAPACK_ROUTINES_H

// The few BLAS and LAPACK routines the Gram route calls, declared here with
// the Fortran calling convention: every argument by address, and after them
// one hidden length per character argument, as gfortran passes it (size_t
// since gfortran 8; a library that ignores them, as MKL does, is unaffected).
// No LAPACK header is used: the symbols are resolved against whatever LAPACK
// the host has (Octave's own inside Octave, MATLAB's libmwlapack, Debian's
// liblapack for the vek command and the Python module).
//
// VEK_LAPACK_INT64: the library takes 64-bit integers (ILP64, MATLAB's
// libmwlapack); otherwise 32-bit (LP64: Debian's reference LAPACK, OpenBLAS,
// Octave's). VEK_LAPACK_NO_UNDERSCORE: the names carry no trailing
// underscore (MATLAB's libraries on Windows).

#include <cstddef>
#include <cstdint>

#if defined(VEK_LAPACK_INT64)
using lapack_int = int64_t;
#else
using lapack_int = int32_t;
#endif

#if defined(VEK_LAPACK_NO_UNDERSCORE)
#define VEK_FORTRAN_NAME(name) name
#else
#define VEK_FORTRAN_NAME(name) name##_
#endif

extern "C" {

// C = alpha * A * A' + beta * C (trans 'N') or alpha * A' * A + beta * C
// ('T'), the uplo triangle of C only.
void VEK_FORTRAN_NAME(dsyrk)(const char* uplo, const char* trans, const lapack_int* n,
                             const lapack_int* k, const double* alpha, const double* a,
                             const lapack_int* lda, const double* beta, double* c,
                             const lapack_int* ldc, std::size_t uplo_length,
                             std::size_t trans_length);

// C = alpha * op(A) * op(B) + beta * C.
void VEK_FORTRAN_NAME(dgemm)(const char* transa, const char* transb, const lapack_int* m,
                             const lapack_int* n, const lapack_int* k, const double* alpha,
                             const double* a, const lapack_int* lda, const double* b,
                             const lapack_int* ldb, const double* beta, double* c,
                             const lapack_int* ldc, std::size_t transa_length,
                             std::size_t transb_length);

// y = alpha * A * x + beta * y for symmetric A stored in its uplo triangle.
void VEK_FORTRAN_NAME(dsymv)(const char* uplo, const lapack_int* n, const double* alpha,
                             const double* a, const lapack_int* lda, const double* x,
                             const lapack_int* incx, const double* beta, double* y,
                             const lapack_int* incy, std::size_t uplo_length);

// Selected eigenvalues and eigenvectors of a symmetric matrix (range 'V':
// those in (vl, vu]; tridiagonal reduction, then bisection and inverse
// iteration, or MRRR for all of them). The uplo triangle of A is destroyed.
void VEK_FORTRAN_NAME(dsyevr)(const char* jobz, const char* range, const char* uplo,
                              const lapack_int* n, double* a, const lapack_int* lda,
                              const double* vl, const double* vu, const lapack_int* il,
                              const lapack_int* iu, const double* abstol, lapack_int* m,
                              double* w, double* z, const lapack_int* ldz, lapack_int* isuppz,
                              double* work, const lapack_int* lwork, lapack_int* iwork,
                              const lapack_int* liwork, lapack_int* info,
                              std::size_t jobz_length, std::size_t range_length,
                              std::size_t uplo_length);

// Every eigenvalue and eigenvector of a symmetric matrix by divide and
// conquer; A is overwritten with the eigenvectors.
void VEK_FORTRAN_NAME(dsyevd)(const char* jobz, const char* uplo, const lapack_int* n, double* a,
                              const lapack_int* lda, double* w, double* work,
                              const lapack_int* lwork, lapack_int* iwork,
                              const lapack_int* liwork, lapack_int* info,
                              std::size_t jobz_length, std::size_t uplo_length);
// Reduction of a symmetric matrix to tridiagonal form, Q' A Q = T: d and e
// its diagonal and off-diagonal, Q kept as reflectors in the uplo triangle
// of A and tau.
void VEK_FORTRAN_NAME(dsytrd)(const char* uplo, const lapack_int* n, double* a,
                              const lapack_int* lda, double* d, double* e, double* tau,
                              double* work, const lapack_int* lwork, lapack_int* info,
                              std::size_t uplo_length);

// Selected eigenpairs of a symmetric tridiagonal matrix by MRRR (range
// 'V': those in (vl, vu]); d and e (length n, the last entry workspace)
// are destroyed. nzc = -1 asks for the number of pairs in the range, put
// in z[0]. tryrac is a Fortran LOGICAL.
void VEK_FORTRAN_NAME(dstemr)(const char* jobz, const char* range, const lapack_int* n, double* d,
                              double* e, const double* vl, const double* vu, const lapack_int* il,
                              const lapack_int* iu, lapack_int* m, double* w, double* z,
                              const lapack_int* ldz, const lapack_int* nzc, lapack_int* isuppz,
                              int32_t* tryrac, double* work, const lapack_int* lwork,
                              lapack_int* iwork, const lapack_int* liwork, lapack_int* info,
                              std::size_t jobz_length, std::size_t range_length);

// Every eigenpair of a symmetric tridiagonal matrix by divide and conquer
// (compz 'I': the vectors of the tridiagonal itself); d and e destroyed.
void VEK_FORTRAN_NAME(dstedc)(const char* compz, const lapack_int* n, double* d, double* e,
                              double* z, const lapack_int* ldz, double* work,
                              const lapack_int* lwork, lapack_int* iwork,
                              const lapack_int* liwork, lapack_int* info,
                              std::size_t compz_length);

// C = Q C (side 'L', trans 'N') for the Q of dsytrd.
void VEK_FORTRAN_NAME(dormtr)(const char* side, const char* uplo, const char* trans,
                              const lapack_int* m, const lapack_int* n, const double* a,
                              const lapack_int* lda, const double* tau, double* c,
                              const lapack_int* ldc, double* work, const lapack_int* lwork,
                              lapack_int* info, std::size_t side_length, std::size_t uplo_length,
                              std::size_t trans_length);
}

#endif
