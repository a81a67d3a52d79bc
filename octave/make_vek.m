function output = make_vek(output_dir, eigen_dir)
% MAKE_VEK  Compile the VEK module with the plain mex command (Octave or MATLAB).
%
%   make_vek                       builds VEK.mex (Octave) or VEK.<mexext>
%                                  (MATLAB) in the current folder
%   make_vek(output_dir)           builds it in output_dir (created if needed)
%   make_vek(output_dir, eigen_dir)  takes Eigen 3 from eigen_dir, the folder
%                                  that holds Eigen/Dense (default
%                                  /usr/include/eigen3, or the EIGEN3_INCLUDE_DIR
%                                  environment variable when it is set)
%   file = make_vek(...)           returns the path of the built module
%
%   Sources: module/gateway/*.cpp, module/solver/*.cpp and module/evaluation/*.cpp of the
%   repository that holds this file's folder. The flags are those of the
%   CMake build: -O3, no fused multiply-add (-ffp-contract=off), single-
%   threaded Eigen (EIGEN_DONT_PARALLELIZE) and no Eigen assertions (NDEBUG).
%   In MATLAB the module is built for the matrix API with 64-bit dimensions
%   (-largeArrayDims) and VEK_HOST_DEFINES_API_VERSION is defined, because
%   MATLAB's mex adds mexfilerequiredapiversion itself.
%   The Gram route (params(5) = 1) uses the host's LAPACK: Octave's own,
%   bound when VEK.mex is loaded, or MATLAB's -lmwlapack and -lmwblas
%   (64-bit integers: VEK_LAPACK_INT64), except on Windows, where it keeps
%   Eigen's BDCSVD of the Gram matrix.
%
%   On Windows the flags follow the compiler `mex -setup C++` selected:
%     MinGW-w64  -O3 -ffp-contract=off, and -static -static-libgcc
%                -static-libstdc++ at the link, so that VEK.mexw64 needs no
%                MinGW DLL (libstdc++, libgcc, winpthread) at run time
%     MSVC       /O2 /fp:precise: no contraction into fused multiply-adds,
%                which x64 code without /arch:AVX2 cannot form anyway
%   AVX2 with FMA is used only when a small probe MEX file, built with the
%   same compiler, finds them on this machine, and only where the compiler
%   keeps the formulas uncontracted and safe with it: MSVC from Visual
%   Studio 2022 on (/arch:AVX2; older versions contract under
%   /fp:precise), MinGW-w64 when its assembler takes
%   -muse-unaligned-vector-move (GCC for Windows cannot align AVX stack
%   slots). The file is then for machines with AVX2; build on the oldest
%   machine it must run on. The cross build (scripts/build_windows.sh) uses
%   the same flags.
%
%   Example
%     make_vek(tempdir); addpath(tempdir);
%     [X, S, E] = VEK(magic(4), [], []);
%
%   See also VEK.

  if nargin < 1 || isempty(output_dir)
    output_dir = pwd;
  end
  if nargin < 2 || isempty(eigen_dir)
    eigen_dir = getenv('EIGEN3_INCLUDE_DIR');
    if isempty(eigen_dir)
      eigen_dir = '/usr/include/eigen3';
    end
  end
  if ~exist(fullfile(eigen_dir, 'Eigen', 'Dense'), 'file')
    error('make_vek:noEigen', 'Eigen not found: %s has no Eigen/Dense; pass its folder as eigen_dir.', eigen_dir);
  end
  if ~exist(output_dir, 'dir')
    mkdir(output_dir);
  end

  root = fileparts(fileparts(mfilename('fullpath')));
  sources = {};
  for part = {'gateway', 'solver', 'evaluation'}
    listing = dir(fullfile(root, 'module', part{1}, '*.cpp'));
    for k = 1:numel(listing)
      sources{end + 1} = fullfile(root, 'module', part{1}, listing(k).name); %#ok<AGROW>
    end
  end
  % The module includes another folder's headers from the root.
  defines = {'-DEIGEN_DONT_PARALLELIZE', '-DNDEBUG', ['-I' eigen_dir], ['-I' root]};

  if exist('OCTAVE_VERSION', 'builtin')
    % Octave's mex is mkoctfile --mex: it takes -D and -I itself, and the
    % compiler flags through CXXFLAGS (the later -O3 wins over its -O2).
    % Its -g is dropped: debug information of Eigen's SVD triples the
    % compile time of a release build.
    output = fullfile(output_dir, 'VEK.mex');
    old_flags = getenv('CXXFLAGS');
    flags = strtrim(strrep(mkoctfile('-p', 'CXXFLAGS'), sprintf('\n'), ' '));
    flags = regexprep([' ' flags ' '], '\s-g\s', ' ');
    setenv('CXXFLAGS', strtrim([flags ' -O3 -ffp-contract=off']));
    linker = {};
    if isunix() && ~ismac()
      linker = {'-Wl,-Bsymbolic'};  % keep the module's own symbols its own
      % The Gram route calls LAPACK; linked without one, its symbols bind
      % at load time to the BLAS and LAPACK Octave itself runs on (32-bit
      % integers, as Debian's and OpenBLAS's).
      defines{end + 1} = '-DVEK_HAVE_LAPACK';
    end
    try
      mex(defines{:}, linker{:}, '-o', output, sources{:});
    catch failure
      setenv('CXXFLAGS', old_flags);
      rethrow(failure);
    end
    setenv('CXXFLAGS', old_flags);
    if ~exist(output, 'file')
      error('make_vek:buildFailed', 'mkoctfile did not produce %s.', output);
    end
  else
    output = fullfile(output_dir, ['VEK.' mexext]);
    if ispc()
      flags = windows_flags();
    else
      flags = {'CXXFLAGS=$CXXFLAGS -ffp-contract=off', 'CXXOPTIMFLAGS=-O3 -DNDEBUG'};
      % The Gram route through MATLAB's own LAPACK and BLAS, whose integers
      % are 64-bit; maxNumCompThreads sets their threads.
      flags = [flags, {'-DVEK_HAVE_LAPACK', '-DVEK_LAPACK_INT64', '-lmwlapack', '-lmwblas'}];
    end
    mex('-largeArrayDims', '-DVEK_HOST_DEFINES_API_VERSION', defines{:}, flags{:}, ...
        '-outdir', output_dir, '-output', 'VEK', sources{:});
  end
end

function flags = windows_flags()
% The mex flags for the C++ compiler selected on Windows. MSVC reads
% COMPFLAGS and OPTIMFLAGS, MinGW-w64 CXXFLAGS, CXXOPTIMFLAGS and LDFLAGS:
% each only sees its own.
  compiler = mex.getCompilerConfigurations('C++', 'Selected');
  if isempty(compiler)
    error('make_vek:noCompiler', 'No C++ compiler is selected for mex: run mex -setup C++ first.');
  end
  if strcmpi(compiler(1).Manufacturer, 'Microsoft')
    compile = '$COMPFLAGS /fp:precise';
    % Visual Studio 2022 (17.0) stopped contracting under /fp:precise.
    if str2double(strtok(compiler(1).Version, '.')) >= 17 && machine_has_avx2({})
      compile = [compile ' /arch:AVX2'];
    end
    flags = {['COMPFLAGS=' compile], 'OPTIMFLAGS=/O2 /DNDEBUG'};
  else
    compile = '$CXXFLAGS -ffp-contract=off';
    link = 'LDFLAGS=$LDFLAGS -static -static-libgcc -static-libstdc++';
    unaligned = '-Wa,-muse-unaligned-vector-move';
    if machine_has_avx2({['CXXFLAGS=$CXXFLAGS ' unaligned], link})
      compile = [compile ' -mavx2 -mfma ' unaligned];
    end
    flags = {['CXXFLAGS=' compile], 'CXXOPTIMFLAGS=-O3 -DNDEBUG', link};
  end
end

function yes = machine_has_avx2(probe_flags)
% Builds and runs a probe MEX file (with probe_flags, the selected compiler
% and no vector flags) that asks the processor and the operating system for
% AVX2, FMA and the saving of AVX registers. Any failure, including a probe
% that does not compile with probe_flags, answers false.
  folder = tempname();
  mkdir(folder);
  cleanup = onCleanup(@() rmdir(folder, 's'));
  source = fullfile(folder, 'vek_avx2_probe.cpp');
  file = fopen(source, 'w');
  fprintf(file, '%s\n', ...
    '#include "mex.h"', ...
    '#if defined(_MSC_VER)', ...
    '#include <intrin.h>', ...
    'static bool supported() {', ...
    '    int r[4];', ...
    '    __cpuid(r, 0);', ...
    '    if (r[0] < 7) return false;', ...
    '    __cpuid(r, 1);', ...
    '    const bool fma = (r[2] >> 12) & 1, osxsave = (r[2] >> 27) & 1, avx = (r[2] >> 28) & 1;', ...
    '    if (!fma || !osxsave || !avx || (_xgetbv(0) & 6) != 6) return false;', ...
    '    __cpuidex(r, 7, 0);', ...
    '    return (r[1] >> 5) & 1;', ...
    '}', ...
    '#else', ...
    'static bool supported() {', ...
    '    __builtin_cpu_init();', ...
    '    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");', ...
    '}', ...
    '#endif', ...
    'void mexFunction(int, mxArray* plhs[], int, const mxArray*[]) {', ...
    '    plhs[0] = mxCreateDoubleScalar(supported() ? 1.0 : 0.0);', ...
    '}');
  fclose(file);
  yes = false;
  try
    mex(probe_flags{:}, '-outdir', folder, source);
    addpath(folder);
    yes = vek_avx2_probe() == 1;
  catch
  end
  % Unloaded before its folder goes: Windows cannot delete a loaded DLL.
  clear('vek_avx2_probe');
  if any(strcmp(strsplit(path(), pathsep()), folder))
    rmpath(folder);
  end
end
